#pragma once

// Language detection on a learner's text and the match of a text against the learner's profile
// languages, over the trigram identifier. Codes are two-letter (ISO 639-1).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvo::llm::text {

// A two-letter code, or nothing for a short (under 20 units trimmed) or unknown text. A
// `preferred` code wins when it is a candidate at most 0.15 below the best understood one.
std::optional<std::string> detectLanguage(std::string_view text,
                                          std::optional<std::string_view> preferred = std::nullopt);

struct LanguageMatch {
  std::optional<std::string> matched;  // the first ranked code that is one of the given codes
  std::vector<std::string> ranked;     // candidates at most 0.15 below the best, best first
  bool present = true;                 // some candidate, whatever its score, is a given code
  bool operator==(const LanguageMatch&) const = default;
};

// A short or unknown text never counts against a profile: {nothing, [], present}.
LanguageMatch matchProfileLanguage(std::string_view text, const std::vector<std::string>& codes);

}  // namespace quorvo::llm::text
