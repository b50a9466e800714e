#pragma once

// A learning unit (a word or phrase with its meaning) and the checks that keep requests,
// paragraphs and text in the wrong language out of practice cards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::llm::text {

struct LearningUnit {
  std::string text;     // the word or phrase in the target language
  std::string meaning;  // its meaning in the explanation language
  std::optional<std::string> example;
  std::optional<std::string> exampleTranslation;  // only with an example
  bool operator==(const LearningUnit&) const = default;
};

void to_json(nlohmann::json& j, const LearningUnit& unit);

struct LearningUnitOptions {
  std::optional<std::string> targetLang;
  std::optional<std::string> meaningLang;
  bool legacy = false;  // also refuse request phrases ("how do I say ...") stored by older versions
};

struct LearningUnitCheck {
  bool ok = false;
  LearningUnit unit;   // when ok: the cleaned unit
  std::string reason;  // "empty", "paragraphs", "too-long", "request", "language"
  std::string face;    // "text" or "meaning"
};

// `unit` is any JSON value; an object with text members `text` and `meaning` (and optionally
// `example`, `exampleTranslation`) can pass.
LearningUnitCheck validateLearningUnit(const nlohmann::json& unit,
                                       const LearningUnitOptions& options);

struct PracticeCandidate {
  std::string text;
  std::string meaning;
  bool operator==(const PracticeCandidate&) const = default;
};

struct CandidateLanguages {
  std::optional<std::string> targetLang;
  std::optional<std::string> meaningLang;
};

// At most 3 valid candidates that occur in the selection, without overlaps (a candidate that
// covers an earlier one replaces it), in the order added.
std::vector<PracticeCandidate> extractPracticeCandidates(std::string_view selection,
                                                         const nlohmann::json& candidates,
                                                         const CandidateLanguages& languages);

}  // namespace quorvo::llm::text
