/*
 * Compares texts by their word tokens and by their sentence punctuation. wordTokens puts the text
 * in NFC and lower case, pulls tokens out with one shared pattern and joins them, and sameWords
 * compares those joined strings. isPunctuationSignificant looks at punctuation only when the words
 * match. It then reports a final mark that turns into or out of a question or exclamation, or any
 * change in the marks that separate inner sentences.
 */
#include "core/llm/text/word_compare.h"

#include "core/llm/text/js_text.h"

namespace quorvo::llm::text {

namespace {

const JsRegex& wordPattern() {
  // The alternatives, tried in order: a number with inner punctuation such as "3.14" or "1,000"
  // stays one token; a word may join parts with apostrophes or hyphens; a minus directly before a
  // digit is a token of its own; and any other character that is neither punctuation nor space is
  // a single token.
  static const JsRegex re(
      "\\p{N}+(?:\\p{P}\\p{N}+)+"
      "|[\\p{L}\\p{N}][\\p{L}\\p{M}\\p{N}]*(?:['\u2019\u02BC\\u2010\\u2011-][\\p{L}\\p{N}][\\p{L}"
      "\\p{M}\\p{N}]*)*"
      "|-(?=\\p{N})"
      "|[^\\p{P}\\s]");
  return re;
}

}  // namespace

std::string wordTokens(std::string_view text) {
  std::string joined;
  for (const auto& token : wordPattern().matchAll(jsLowerCase(nfc(text)))) {
    if (!joined.empty()) joined += ' ';
    joined += token;
  }
  return joined;
}

bool sameWords(std::string_view a, std::string_view b) {
  return wordTokens(a) == wordTokens(b);
}

std::string sentenceType(std::string_view text) {
  // The run is anchored at the end, so at most one capture comes back. For "Really?!" the run is
  // "?!", and it counts as a question because '?' is checked before '!'.
  static const JsRegex finalRun("([.?!]+)\\s*$");
  const auto runs = finalRun.captureAll(text, 1);
  if (runs.empty()) return "none";
  const auto& run = runs.front();
  if (run.find('?') != std::string::npos) return "question";
  if (run.find('!') != std::string::npos) return "exclamation";
  return "statement";
}

std::vector<std::string> innerSentenceBoundaries(std::string_view text) {
  static const JsRegex boundary("(?<=[\\p{L}\\p{N}])([.?!]+)(?=\\s*[\\p{L}\\p{N}])");
  std::vector<std::string> marks;
  for (const auto& run : boundary.captureAll(nfc(text), 1))
    marks.push_back(run.substr(run.size() - 1));
  return marks;
}

bool isPunctuationSignificant(std::string_view original, std::string_view fixed) {
  if (!sameWords(original, fixed)) return false;
  const auto a = sentenceType(original);
  const auto b = sentenceType(fixed);
  // A change between "statement" and "none", as in "Hello." against "Hello", is not significant
  // here; it falls through to the inner-boundary comparison.
  if (a != b && (a == "question" || a == "exclamation" || b == "question" || b == "exclamation")) {
    return true;
  }
  return innerSentenceBoundaries(original) != innerSentenceBoundaries(fixed);
}

}  // namespace quorvo::llm::text
