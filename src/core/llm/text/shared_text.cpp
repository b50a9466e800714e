/*
 * Text helpers for comparing learner answers, hiding correction errors that change nothing worth
 * showing, and handling braced gaps.
 */
#include "core/llm/text/shared_text.h"

#include "core/llm/text/js_text.h"
#include "core/llm/text/word_compare.h"

namespace quorvo::llm::text {

// The steps run in order: NFC, trim, lower case, white-space collapse, then removal of one
// trailing run of . ! ? , ; : so "Hello World!! " and "hello world" compare equal.
std::string normalizeAnswer(std::string_view text) {
  static const JsRegex finalPunctuation("[.!?,;:]+$");
  const auto collapsed = collapseWhiteSpace(jsLowerCase(jsTrim(nfc(text))));
  return finalPunctuation.replaceAll(collapsed, "");
}

bool answersMatch(std::string_view a, std::string_view b) {
  return normalizeAnswer(a) == normalizeAnswer(b);
}

// Only the last run of periods goes, with the spaces after it: "Done...  " gives "Done".
std::string stripFinalPeriods(std::string_view text) {
  static const JsRegex finalPeriods("\\.+\\s*$");
  return jsTrimEnd(finalPeriods.replaceAll(text, ""));
}

bool isNoOpChange(std::string_view original, std::string_view fixed) {
  return sameWords(original, fixed);
}

// A punctuation error stays only when its change is significant; any other error is dropped when
// both sides have the same words. Order is kept.
std::vector<CorrectionError> filterDisplayErrors(const std::vector<CorrectionError>& errors) {
  std::vector<CorrectionError> kept;
  for (const auto& error : errors) {
    const bool keep = error.category == "punctuation"
                          ? isPunctuationSignificant(error.original, error.fixed)
                          : !isNoOpChange(error.original, error.fixed);
    if (keep) kept.push_back(error);
  }
  return kept;
}

bool hasBraces(std::string_view text) {
  return text.find_first_of("{}") != std::string_view::npos;
}

// Removes every brace character: "{went} home" gives "went home".
std::string stripBraces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '{' && c != '}') out += c;
  }
  return out;
}

}  // namespace quorvo::llm::text
