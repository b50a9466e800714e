#pragma once

// Small text functions that answer checking in practice, the correction and vocabulary store and
// the correction flows all rely on; every user must get identical results, so they live here once.

#include <string>
#include <string_view>
#include <vector>

#include "core/llm/text/correction_error.h"

namespace quorvo::llm::text {

// NFC, trimmed, lower-cased, white-space runs to one blank, one final run of . ! ? , ; : removed.
std::string normalizeAnswer(std::string_view text);
bool answersMatch(std::string_view a, std::string_view b);
// Removes a final run of periods with the white space after it, then trailing white space.
std::string stripFinalPeriods(std::string_view text);
// The two fragments have the same words (only case or punctuation changed).
bool isNoOpChange(std::string_view original, std::string_view fixed);
// Keeps punctuation errors whose change is significant and other errors that change words.
std::vector<CorrectionError> filterDisplayErrors(const std::vector<CorrectionError>& errors);
bool hasBraces(std::string_view text);
std::string stripBraces(std::string_view text);

}  // namespace quorvo::llm::text
