#pragma once

// Tests that find degenerate (looping) model output: a word repeated three times in a row, a run
// of two or three words written twice, or a long token that repeats a piece of itself.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::llm::text {

// Lower-cased, every run of characters that are neither letters, digits nor white space turned
// into a blank, split on white space.
std::vector<std::string> degenerateTokens(std::string_view text);

bool isDegenerateText(std::string_view text);
// `sentences`: a list of objects with `correct` and `translation` (older rows: `ru`). True for an
// empty list, or when any sentence's correct text or translation is degenerate.
bool hasDegenerateSentence(const nlohmann::json& sentences);
// True when any sentence's translation (else `ru`, else empty) is blank.
bool hasEmptyTranslation(const nlohmann::json& sentences);

}  // namespace quorvo::llm::text
