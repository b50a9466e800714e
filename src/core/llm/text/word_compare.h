#pragma once

// Word and punctuation comparison: decides whether two texts differ in their words or only in
// punctuation, and whether a punctuation change matters (a question or exclamation instead of a
// statement, or sentence boundaries added, removed or changed).

#include <string>
#include <string_view>
#include <vector>

namespace quorvo::llm::text {

// The text in NFC, lower-cased, reduced to its word tokens joined by one blank.
std::string wordTokens(std::string_view text);
bool sameWords(std::string_view a, std::string_view b);

// "question", "exclamation", "statement" or "none", from the run of . ? ! at the end.
std::string sentenceType(std::string_view text);
// The last mark of every run of . ? ! between two letters or digits, in order.
std::vector<std::string> innerSentenceBoundaries(std::string_view text);
bool isPunctuationSignificant(std::string_view original, std::string_view fixed);

}  // namespace quorvo::llm::text
