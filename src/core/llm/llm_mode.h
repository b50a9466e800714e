#pragma once

#include <optional>
#include <string_view>

namespace quorvo::llm {

// The input-size class of a model call; it also names the call's default
// diagnostic path ("llm_" + name).
enum class LlmMode { Check, Ask, Exercise, Explain, VocabBatch };

constexpr std::string_view llmModeName(LlmMode mode) {
  switch (mode) {
    case LlmMode::Check:
      return "check";
    case LlmMode::Ask:
      return "ask";
    case LlmMode::Exercise:
      return "exercise";
    case LlmMode::Explain:
      return "explain";
    case LlmMode::VocabBatch:
      return "vocab_batch";
  }
  return "check";
}

inline std::optional<LlmMode> parseLlmMode(std::string_view name) {
  for (auto mode :
       {LlmMode::Check, LlmMode::Ask, LlmMode::Exercise, LlmMode::Explain, LlmMode::VocabBatch}) {
    if (llmModeName(mode) == name) return mode;
  }
  return std::nullopt;
}

}  // namespace quorvo::llm
