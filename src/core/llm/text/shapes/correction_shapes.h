#pragma once

// The answer shapes of the correction side: the proofreading check, the chat answer (ask,
// translate, check in chat, with the learner correction) and the look-up; and the typed results
// that the operations read from a validated answer.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/text/correction_error.h"
#include "core/llm/text/learning_unit.h"
#include "core/llm/text/shapes/shape.h"

namespace quorvo::llm::text {

shape::Shape correctionErrorShape();
shape::Shape learnerCorrectionShape();
shape::ResponseShape checkResultShape();
shape::ResponseShape askResultShape();
shape::ResponseShape lookupResultShape();

struct CheckResult {
  std::string perceived;
  std::string corrected;
  std::vector<CorrectionError> errors;
  std::optional<double> confidence;  // null for a learner correction taken from the chat
  std::vector<std::string> suggestions;
};

struct LearnerCorrection {
  std::string status;  // "definite", "equivalent", "uncertain"
  std::string original;
  std::string corrected;
  std::vector<CorrectionError> errors;
};

struct AnswerVariant {
  std::string formality;  // "formal", "neutral", "informal"
  std::string text;
  std::optional<std::string> translation;
  std::optional<std::string> note;
  std::optional<std::string> perceivedAs;
};

struct AskResult {
  std::string reply;
  std::optional<PracticeCandidate> learningUnit;  // {text, meaning}; empty texts by default
  std::optional<std::string> translation;
  std::vector<AnswerVariant> variants;
  std::optional<std::string> notes;
  std::optional<LearnerCorrection> learnerCorrection;  // absent or null: none
};

struct LookupResult {
  std::string operation;  // "lookup"
  std::string selection;
  std::string reply;
  std::string translation;
  std::vector<AnswerVariant> variants;  // `translation` always present in a look-up variant
  std::optional<std::string> notes;
  std::vector<PracticeCandidate> practiceCandidates;
};

// Read from an answer that passed the matching shape (defaults already filled in).
CheckResult checkResultFrom(const nlohmann::json& validated);
AskResult askResultFrom(const nlohmann::json& validated);
LookupResult lookupResultFrom(const nlohmann::json& validated);
LearnerCorrection learnerCorrectionFrom(const nlohmann::json& validated);

nlohmann::json toJson(const CheckResult& result);
nlohmann::json toJson(const AskResult& result);
nlohmann::json toJson(const LookupResult& result);

}  // namespace quorvo::llm::text
