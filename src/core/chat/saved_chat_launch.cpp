/*
 * Builds the practice launch offered after a chat from the ids its answers saved, and writes it as
 * the JSON the navigation payload carries. Ids are de-duplicated in first-seen order and the limit
 * is fixed at 5.
 */
#include "core/chat/saved_chat_launch.h"

#include <algorithm>

namespace quorvo::chat {

LaunchOptions launchFromSavedChat(const std::vector<SavedChatResult>& results) {
  LaunchOptions options;
  options.limit = 5;
  // Results [{saved [5, null, 7], word 5}, {saved [], word 9}] give [5, 7, 9].
  auto take = [&](const std::optional<std::int64_t>& id) {
    if (!id) return;
    auto& ids = options.vocabularyGapIds;
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  };
  for (const auto& result : results) {
    for (const auto& id : result.saved) take(id);
    take(result.savedWord);
  }
  return options;
}

nlohmann::json toJson(const LaunchOptions& options) {
  auto sources = nlohmann::json::array();
  for (auto id : options.vocabularyGapIds) {
    sources.push_back({{"type", "vocabulary_gap"}, {"id", id}});
  }
  return {{"sources", std::move(sources)}, {"limit", options.limit}};
}

}  // namespace quorvo::chat
