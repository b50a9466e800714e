#pragma once

// JavaScript string semantics reproduced with ICU.
//
// The learner-facing rules (limits, comparisons, token splitting) were defined in terms of
// JavaScript strings: lengths in UTF-16 code units, `\s` and `trim()` with the ECMAScript
// white-space set, locale-independent `toLowerCase()`, and `.` / `$` / `\b` with their
// ECMAScript meaning in regular expressions. These helpers keep those semantics exactly so that
// the same text gives the same verdict everywhere. Texts are UTF-8 at the interface.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quorvo::llm::text {

// UTF-8 <-> ICU conversions (invalid UTF-8 becomes U+FFFD).
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Length in UTF-16 code units, as JavaScript's `length`.
std::size_t utf16Length(std::string_view utf8);
// Number of Unicode code points.
std::size_t codePointCount(std::string_view utf8);

// ECMAScript WhiteSpace or LineTerminator (what `\s` matches and `trim()` removes).
bool isJsSpace(UChar32 c);
bool isJsLineTerminator(UChar32 c);

std::string jsTrim(std::string_view utf8);
std::string jsTrimEnd(std::string_view utf8);
bool isBlank(std::string_view utf8);  // empty or only white space

// `toLowerCase()` (full Unicode mapping, no locale tailoring, final sigma in context).
std::string jsLowerCase(std::string_view utf8);
std::string nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);

// Every run of white space replaced by one blank (`replace(/\s+/g, " ")`).
std::string collapseWhiteSpace(std::string_view utf8);
// `split(/\s+/)` without empty pieces.
std::vector<std::string> splitOnWhiteSpace(std::string_view utf8);
// The text split at line terminators (\n, \r, U+2028, U+2029; "\r\n" counts as two).
std::vector<std::string> splitLines(std::string_view utf8);

// A regular expression written with JavaScript semantics, compiled for ICU: `\s`, `\S`, `.`,
// `$` (end of input), `\b` (ASCII word boundary) are rewritten to their ECMAScript meaning.
// `caseInsensitive` corresponds to the `i` flag. Throws std::logic_error for a bad pattern
// (patterns are program constants).
class JsRegex {
 public:
  explicit JsRegex(std::string_view pattern, bool caseInsensitive = false);
  ~JsRegex();
  JsRegex(const JsRegex&) = delete;
  JsRegex& operator=(const JsRegex&) = delete;

  // `test()`: whether the pattern matches anywhere in the text.
  bool test(std::string_view utf8) const;
  bool testUnicode(const icu::UnicodeString& text) const;
  // Every match (as `matchAll`, non-overlapping, left to right).
  std::vector<std::string> matchAll(std::string_view utf8) const;
  // First capture group of every match.
  std::vector<std::string> captureAll(std::string_view utf8, int group) const;
  // `replace(/.../g, replacement)` with a literal replacement.
  std::string replaceAll(std::string_view utf8, std::string_view literal) const;

  const icu::RegexPattern& pattern() const { return *pattern_; }

 private:
  icu::RegexPattern* pattern_;
};

// The rewritten ICU pattern text (exposed for tests).
std::string translateJsPattern(std::string_view pattern);

}  // namespace quorvo::llm::text
