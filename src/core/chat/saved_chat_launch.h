#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::chat {

// What a chat answer has saved for practice: its word and one id or null per variant.
struct SavedChatResult {
  std::vector<std::optional<std::int64_t>> saved;
  std::optional<std::int64_t> savedWord;
};

// A practice launch: how many exercises at most, and the saved words to draw them from.
struct LaunchOptions {
  int limit = 20;
  std::vector<std::int64_t> vocabularyGapIds;
};

// Practise what was just saved in the chat: the distinct saved ids, in the order first
// seen (a result's variants before its word), at most five exercises.
LaunchOptions launchFromSavedChat(const std::vector<SavedChatResult>& results);

// {limit, sources: [{type "vocabulary_gap", id}]}, the `navigate` payload's `practice`.
nlohmann::json toJson(const LaunchOptions& options);

}  // namespace quorvo::chat
