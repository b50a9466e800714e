/*
 * Flags looping model output by turning text into lower-cased word tokens and testing three
 * patterns in turn. The first is one token three times in a row. The second is a run of two or
 * three tokens repeated at once. The third is a single token that contains some piece of at least
 * 4 UTF-16 units written twice back to back. hasDegenerateSentence and hasEmptyTranslation apply
 * these tests to a JSON array of sentence objects, reading the translation with a fallback to the
 * older `ru` field.
 */
#include "core/llm/text/degenerate_text.h"

#include "core/llm/text/js_text.h"

namespace quorvo::llm::text {

namespace {

// Whether some window of n tokens is followed at once by the same n tokens; for n = 2, "a b c b c"
// matches at i = 1, where tokens 1..2 equal tokens 3..4.
bool hasRepeatedRun(const std::vector<std::string>& tokens, std::size_t n) {
  if (tokens.size() < 2 * n) return false;
  for (std::size_t i = 0; i + 2 * n <= tokens.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k) same = tokens[i + k] == tokens[i + n + k];
    if (same) return true;
  }
  return false;
}

bool tokenRepeatsPiece(const std::string& token) {
  // Works in UTF-16 units, so lengths agree with utf16Length; for "abcdabcdx" (9 units), n = 4 and
  // start = 0 compare "abcd" with "abcd" and return true.
  const auto u = toUnicode(token);
  const int32_t length = u.length();
  // Tokens under 8 units can't hold two copies of a piece of 4 or more, so they are never flagged.
  if (length < 8) return false;
  for (int32_t n = 4; n <= length / 2; ++n) {
    for (int32_t start = 0; start + 2 * n <= length; ++start) {
      if (start == 0 && 2 * n == length) continue;  // one half written twice is a word
      if (u.compare(start, n, u, start + n, n) == 0) return true;
    }
  }
  return false;
}

std::string textOf(const nlohmann::json& sentence, const char* name) {
  if (!sentence.is_object()) return {};
  const auto it = sentence.find(name);
  return it != sentence.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string translationOf(const nlohmann::json& sentence) {
  if (sentence.is_object()) {
    const auto t = sentence.find("translation");
    // A present, non-null `translation` decides alone: a non-string value gives "" rather than
    // falling back to `ru`, which is read only when `translation` is absent or null.
    if (t != sentence.end() && !t->is_null()) return t->is_string() ? t->get<std::string>() : "";
    const auto ru = sentence.find("ru");
    if (ru != sentence.end() && ru->is_string()) return ru->get<std::string>();
  }
  return {};
}

}  // namespace

std::vector<std::string> degenerateTokens(std::string_view text) {
  static const JsRegex nonWord("[^\\p{L}\\p{N}\\s]+");
  return splitOnWhiteSpace(nonWord.replaceAll(jsLowerCase(text), " "));
}

bool isDegenerateText(std::string_view text) {
  const auto tokens = degenerateTokens(text);
  // Fewer than 4 tokens is never degenerate, so even "ha ha ha" passes.
  if (tokens.size() < 4) return false;
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i] == tokens[i + 1] && tokens[i] == tokens[i + 2]) return true;
  }
  if (hasRepeatedRun(tokens, 2) || hasRepeatedRun(tokens, 3)) return true;
  for (const auto& token : tokens) {
    if (tokenRepeatsPiece(token)) return true;
  }
  return false;
}

bool hasDegenerateSentence(const nlohmann::json& sentences) {
  // A non-array or empty list counts as degenerate, so a reply with no sentences is caught here.
  if (!sentences.is_array() || sentences.empty()) return true;
  for (const auto& sentence : sentences) {
    if (isDegenerateText(textOf(sentence, "correct")) ||
        isDegenerateText(translationOf(sentence))) {
      return true;
    }
  }
  return false;
}

bool hasEmptyTranslation(const nlohmann::json& sentences) {
  // Unlike hasDegenerateSentence, a non-array gives false; a non-object sentence or one without
  // either field reads as "" and so counts as blank.
  if (!sentences.is_array()) return false;
  for (const auto& sentence : sentences) {
    if (isBlank(translationOf(sentence))) return true;
  }
  return false;
}

}  // namespace quorvo::llm::text
