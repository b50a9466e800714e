/*
 * Reproduces JavaScript string behaviour on top of ICU. Each helper converts UTF-8 to an ICU
 * UTF-16 string, works in UTF-16 code units and converts back. isJsSpace defines white space for
 * trimming, collapsing and splitting, and kSpaceMembers gives the same set to the regex rewrite.
 * JsRegex compiles a pattern after translateJsPattern rewrites `\s`, `\S`, `\b`, `.` and `$` and
 * escapes characters that ICU treats specially inside sets. Each JsRegex owns its compiled
 * pattern, frees it in the destructor and creates a new matcher on every call.
 */
#include "core/llm/text/js_text.h"

#include <memory>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace quorvo::llm::text {

namespace {

// ECMAScript `\s`: WhiteSpace (TAB, VT, FF, ZWNBSP, any Zs) and LineTerminator (LF, CR, LS, PS).
constexpr const char* kSpaceMembers = "\\t\\n\\x{0B}\\f\\r\\x{FEFF}\\p{Z}";
// JavaScript `\b` looks only at ASCII word characters, so the rewritten `\b` uses this class in
// its lookarounds.
constexpr const char* kAsciiWord = "[A-Za-z0-9_]";

// The message carries the ICU error name and the pattern as the caller wrote it, before any
// rewrite.
std::logic_error regexError(std::string_view pattern, UErrorCode status) {
  return std::logic_error("bad regular expression (" + std::string(u_errorName(status)) +
                          "): " + std::string(pattern));
}

}  // namespace

icu::UnicodeString toUnicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  // Characters outside the BMP count twice, as surrogate pairs; one such emoji has length 2 but
  // codePointCount 1.
  return static_cast<std::size_t>(toUnicode(utf8).length());
}

std::size_t codePointCount(std::string_view utf8) {
  const auto u = toUnicode(utf8);
  return static_cast<std::size_t>(u.countChar32());
}

bool isJsLineTerminator(UChar32 c) {
  return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}

bool isJsSpace(UChar32 c) {
  // The explicit values cover controls and U+FEFF, which are not in category Zs; every other
  // space, such as U+00A0, comes from the Zs category test.
  if (c == 0x09 || c == 0x0B || c == 0x0C || c == 0xFEFF || isJsLineTerminator(c)) return true;
  return u_charType(c) == U_SPACE_SEPARATOR;
}

namespace {

icu::UnicodeString trimU(const icu::UnicodeString& u, bool start, bool end) {
  // Walks UTF-16 units, so a surrogate half is never space; if every unit is space, b meets e and
  // the result is empty.
  int32_t b = 0;
  int32_t e = u.length();
  if (start) {
    while (b < e && isJsSpace(u.charAt(b))) ++b;
  }
  if (end) {
    while (e > b && isJsSpace(u.charAt(e - 1))) --e;
  }
  return icu::UnicodeString(u, b, e - b);
}

// ICU owns the normalizer singletons, so a reference is returned; an unavailable instance throws
// rather than returning a null.
const icu::Normalizer2& normalizer(bool compat) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compat ? icu::Normalizer2::getNFKCInstance(status) : icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normalizer unavailable");
  return *n;
}

std::string normalize(std::string_view utf8, bool compat) {
  UErrorCode status = U_ZERO_ERROR;
  const auto out = normalizer(compat).normalize(toUnicode(utf8), status);
  // A normalisation failure returns the input unchanged instead of throwing.
  if (U_FAILURE(status)) return std::string(utf8);
  return toUtf8(out);
}

}  // namespace

std::string jsTrim(std::string_view utf8) {
  return toUtf8(trimU(toUnicode(utf8), true, true));
}
std::string jsTrimEnd(std::string_view utf8) {
  return toUtf8(trimU(toUnicode(utf8), false, true));
}

bool isBlank(std::string_view utf8) {
  return trimU(toUnicode(utf8), true, true).isEmpty();
}

std::string jsLowerCase(std::string_view utf8) {
  auto u = toUnicode(utf8);
  // The root locale avoids language-specific mappings such as the Turkish dotted i, matching
  // locale-independent `toLowerCase()`.
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string nfc(std::string_view utf8) {
  return normalize(utf8, false);
}
std::string nfkc(std::string_view utf8) {
  return normalize(utf8, true);
}

std::string collapseWhiteSpace(std::string_view utf8) {
  const auto u = toUnicode(utf8);
  icu::UnicodeString out;
  bool inSpace = false;
  // Leading and trailing runs each become one blank and are not removed: "  a\t\tb " gives " a b
  // ".
  for (int32_t i = 0; i < u.length(); ++i) {
    const UChar c = u.charAt(i);
    if (isJsSpace(c)) {
      if (!inSpace) out.append(static_cast<UChar>(0x20));
      inSpace = true;
    } else {
      out.append(c);
      inSpace = false;
    }
  }
  return toUtf8(out);
}

std::vector<std::string> splitOnWhiteSpace(std::string_view utf8) {
  const auto u = toUnicode(utf8);
  std::vector<std::string> pieces;
  int32_t start = -1;
  // The loop runs one past the end and treats that position as a space, so a final token is
  // flushed.
  for (int32_t i = 0; i <= u.length(); ++i) {
    const bool space = i == u.length() || isJsSpace(u.charAt(i));
    if (space) {
      if (start >= 0) pieces.push_back(toUtf8(icu::UnicodeString(u, start, i - start)));
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  return pieces;
}

std::vector<std::string> splitLines(std::string_view utf8) {
  const auto u = toUnicode(utf8);
  std::vector<std::string> lines;
  int32_t start = 0;
  // The last piece is always added, so the result has at least one element: "" gives [""], "a\n"
  // gives ["a", ""], and "\r\n" makes two breaks.
  for (int32_t i = 0; i < u.length(); ++i) {
    if (isJsLineTerminator(u.charAt(i))) {
      lines.push_back(toUtf8(icu::UnicodeString(u, start, i - start)));
      start = i + 1;
    }
  }
  lines.push_back(toUtf8(icu::UnicodeString(u, start, u.length() - start)));
  return lines;
}

// A single pass that tracks whether it is inside a [...] set and whether the current character is
// the first one in the set, where ']' and '-' are literal. Escapes are handled before the set
// logic, so "\]" stays escaped.
std::string translateJsPattern(std::string_view p) {
  std::string out;
  bool inClass = false;
  bool classStart = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    const bool wasClassStart = classStart;
    classStart = false;
    if (c == '\\' && i + 1 < p.size()) {
      const char n = p[++i];
      if (n == 's') {
        // Inside a set the members are spliced in without brackets, so "[\s,]" stays one set.
        out += inClass ? std::string(kSpaceMembers) : "[" + std::string(kSpaceMembers) + "]";
      } else if (n == 'S') {
        if (inClass) throw std::logic_error("\\S inside a character class is not supported");
        out += "[^" + std::string(kSpaceMembers) + "]";
      } else if (n == 'b' && !inClass) {
        // Explicit lookarounds make only ASCII letters, digits and underscore word characters,
        // whatever ICU's own \b would count.
        out += "(?:(?<=" + std::string(kAsciiWord) + ")(?!" + kAsciiWord + ")|(?<!" + kAsciiWord +
               ")(?=" + kAsciiWord + "))";
      } else if ((n == 'p' || n == 'P' || n == 'x' || n == 'u') && i + 1 < p.size() &&
                 p[i + 1] == '{') {
        // A property or code point in braces travels whole.
        const auto close = p.find('}', i);
        if (close == std::string_view::npos) throw std::logic_error("unclosed \\p{ or \\x{");
        out += '\\';
        // Copies from the letter through the closing brace, so "\p{L}" or "\x{0B}" is never split
        // by the set logic.
        out += p.substr(i, close - i + 1);
        i = close;
      } else {
        out += '\\';
        out += n;
      }
      continue;
    }
    if (inClass) {
      if (c == ']' && !wasClassStart) {
        inClass = false;
        out += c;
      } else if (c == '[' || c == '&' || c == '$' || c == '{' || c == '}') {
        out += '\\';
        out += c;
      } else if (c == '-' && (wasClassStart || (i + 1 < p.size() && p[i + 1] == ']'))) {
        out += "\\-";
      } else if (c == '^' && wasClassStart) {
        out += c;
        classStart = true;  // a '-' right after "[^" is literal too
      } else {
        out += c;
      }
      continue;
    }
    if (c == '[') {
      inClass = true;
      classStart = true;
      out += c;
    } else if (c == '.') {
      // Outside a set, '.' matches anything except the four ECMAScript line terminators.
      out += "[^\\n\\r\\x{2028}\\x{2029}]";
    } else if (c == '$') {
      // `\z` matches only at the very end of input, as JavaScript `$` does without the m flag;
      // ICU's `$` would also match before a final line terminator.
      out += "\\z";
    } else {
      out += c;
    }
  }
  return out;
}

JsRegex::JsRegex(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  pattern_ = icu::RegexPattern::compile(
      toUnicode(translateJsPattern(pattern)),
      caseInsensitive ? static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE) : 0u, parseError, status);
  // A pattern that fails to compile throws, quoting the untranslated pattern.
  if (U_FAILURE(status)) throw regexError(pattern, status);
}

JsRegex::~JsRegex() {
  // The object owns the compiled pattern; copying is deleted, so it is deleted exactly once.
  delete pattern_;
}

bool JsRegex::testUnicode(const icu::UnicodeString& text) const {
  UErrorCode status = U_ZERO_ERROR;
  // A new matcher per call leaves the shared pattern untouched, which lets the method be const.
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
  // A failure to create the matcher reads as no match.
  if (U_FAILURE(status)) return false;
  const bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

bool JsRegex::test(std::string_view utf8) const {
  return testUnicode(toUnicode(utf8));
}

std::vector<std::string> JsRegex::captureAll(std::string_view utf8, int group) const {
  std::vector<std::string> out;
  const auto text = toUnicode(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) {
    out.push_back(toUtf8(m->group(group, status)));
    // An empty match at the end of the text ends the loop, so it is collected at most once.
    if (m->end(status) == m->start(status) && m->end(status) >= text.length()) break;
  }
  return out;
}

std::vector<std::string> JsRegex::matchAll(std::string_view utf8) const {
  return captureAll(utf8, 0);
}

std::string JsRegex::replaceAll(std::string_view utf8, std::string_view literal) const {
  const auto text = toUnicode(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
  if (U_FAILURE(status)) return std::string(utf8);
  const auto replacement = toUnicode(literal);
  icu::UnicodeString out;
  int32_t last = 0;
  // The replacement is appended as-is, so "$1" or "$&" in it is not expanded.
  while (m->find(status) && U_SUCCESS(status)) {
    const int32_t s = m->start(status);
    const int32_t e = m->end(status);
    out.append(text, last, s - last);
    out.append(replacement);
    last = e;
    // A match that reaches the end ends the loop, so an empty match at the end is replaced only
    // once.
    if (e >= text.length()) break;
  }
  // Copies the text after the last match; with no match this is the whole text.
  out.append(text, last, text.length() - last);
  return toUtf8(out);
}

}  // namespace quorvo::llm::text
