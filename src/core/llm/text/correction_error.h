#pragma once

// One error that a model reported in a learner's text.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::llm::text {

struct CorrectionError {
  std::string original;
  std::string fixed;
  std::string category;  // "grammar", "word-choice", "style", "meaning", "punctuation"
  std::string explanation;

  bool operator==(const CorrectionError&) const = default;
};

inline const std::vector<std::string>& correctionCategories() {
  static const std::vector<std::string> categories = {"grammar", "word-choice", "style", "meaning",
                                                      "punctuation"};
  return categories;
}

void to_json(nlohmann::json& j, const CorrectionError& e);
// Reads the four members; a member that is missing or not a text reads as the empty text.
void from_json(const nlohmann::json& j, CorrectionError& e);

}  // namespace quorvo::llm::text
