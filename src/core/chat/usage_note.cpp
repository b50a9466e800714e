/*
 * Decides whether an answer's usage note is shown. A note is hidden if it is empty, if its
 * normalised form and the reply's contain one another, or if any compiled pattern matches it. The
 * patterns are praise anchored at the start of the note or wording that points at the interface.
 * They are compiled once per process.
 */
#include "core/chat/usage_note.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "core/llm/text/js_text.h"

namespace quorvo::chat {

namespace {

using llm::text::jsTrim;
using llm::text::toUnicode;

// Praise at the start of the note: the word, then a stop, a comma, a colon, a blank,
// a hyphen or the end.
constexpr const char* kPraise =
    "^(?:great question|nice work|well done|excellent question|отличный вопрос|молодец)"
    "(?:[.!,:\\s\\-]|$)";

// A note that points at the interface instead of the language.
const std::vector<const char*> kInterfacePointers = {
    "\\b(?:tap|click|press|use)\\b[\\s\\S]{0,30}?\\b(?:save|lookup|look up)\\b",
    "\\blook\\s+it\\s+up\\b",
    "\\bsave\\s+(?:(?:this|the)\\s+)?(?:word|phrase|answer)\\b",
    "\\b(?:lookup|look up)\\b",
    "practice now",
    "сохрани",  // also сохранить, сохранено
    "перейди к разбору",
};

// Compiled once: a note is judged at every answer.
const std::vector<std::unique_ptr<icu::RegexPattern>>& compiled() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<icu::RegexPattern>> out;
    std::vector<const char*> sources = {kPraise};
    sources.insert(sources.end(), kInterfacePointers.begin(), kInterfacePointers.end());
    for (const auto* source : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse;
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          icu::UnicodeString::fromUTF8(source), UREGEX_CASE_INSENSITIVE, parse, status));
      // A pattern that fails to compile is skipped, so it simply never hides a note.
      if (U_SUCCESS(status)) out.push_back(std::move(pattern));
    }
    return out;
  }();
  return patterns;
}

bool matchesAny(const icu::UnicodeString& text) {
  for (const auto& pattern : compiled()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    // A matcher error skips that pattern rather than hiding the note.
    if (U_FAILURE(status)) continue;
    if (matcher->find(status) && U_SUCCESS(status)) return true;
  }
  return false;
}

}  // namespace

std::string normalizedForNote(std::string_view text) {
  const auto folded = toUnicode(llm::text::jsLowerCase(llm::text::nfkc(text)));
  icu::UnicodeString out;
  bool gap = false;
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    // Letters and the three digit categories are kept and everything else becomes a blank:
    // "Don't—use it!" becomes "don t use it".
    const bool kept = u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                      u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER;
    if (kept) {
      out.append(c);
      gap = false;
    } else if (!gap) {
      out.append(UChar32(' '));
      gap = true;
    }
  }
  return jsTrim(llm::text::toUtf8(out));
}

std::optional<std::string> visibleUsageNote(std::string_view notes, std::string_view reply) {
  auto note = jsTrim(notes);
  if (note.empty()) return std::nullopt;

  const auto plainNote = normalizedForNote(note);
  const auto plainReply = normalizedForNote(reply);
  // Containment works both ways: note "Use it." against reply "You can use it here" is hidden
  // because "use it" occurs in the reply.
  if (plainReply.find(plainNote) != std::string::npos ||
      plainNote.find(plainReply) != std::string::npos) {
    return std::nullopt;
  }

  // Patterns run on the trimmed original note, not the normalised one, since they rely on
  // punctuation and word boundaries.
  if (matchesAny(toUnicode(note))) return std::nullopt;
  return note;
}

}  // namespace quorvo::chat
