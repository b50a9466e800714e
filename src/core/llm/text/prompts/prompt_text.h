#pragma once

#include <string>
#include <vector>

namespace quorvo::llm::text {

// The closing instruction every structured prompt ends with.
inline constexpr const char* kJsonOnly =
    "Respond ONLY with the JSON object, no markdown fences or extra text.";

// One "- " line per rule, as the prompts list their rules.
inline std::string bullets(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "- " + line + "\n";
  return out;
}

}  // namespace quorvo::llm::text
