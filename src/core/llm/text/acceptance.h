#pragma once

// Which of a model's reported errors the program believes. A proofreading result keeps only errors
// that change words (or punctuation that matters) and that can be found in the texts; a correction
// that the chat model volunteers about the learner's own message is taken only when it is certain
// and really about text the learner wrote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::llm::text {

// The result with its kept errors, or nothing when no error is worth keeping or a kept error
// cannot be found in the input or in the corrected text.
std::optional<CheckResult> acceptCorrectionErrors(std::string_view input,
                                                  const CheckResult& result);

struct AcceptedLearnerCorrection {
  std::string original;
  CheckResult result;
};

// `learnerCorrection`: the answer's member as the model wrote it (any JSON value).
// `operation`: "ask", "translate", "check" or "lookup".
std::optional<AcceptedLearnerCorrection> acceptLearnerCorrection(
    std::string_view message, std::string_view operation, const nlohmann::json& learnerCorrection,
    const std::vector<std::string>& earlierTexts = {});

// The contents of the message's quoted passages. An apostrophe or right single quotation mark
// between two letters (don't, it’s) is part of a word, not a quote mark.
std::vector<std::string> quotedPassages(std::string_view message);

// Every non-empty text of a chat answer: reply, translation, the learning unit's text and
// meaning, notes, then each variant's text, translation, note and perceivedAs.
std::vector<std::string> answerTexts(const AskResult& answer);

}  // namespace quorvo::llm::text
