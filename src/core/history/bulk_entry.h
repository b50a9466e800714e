#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/data/profiles.h"
#include "core/data/vocabulary.h"
#include "core/llm/access/llm_access.h"
#include "core/practice/translate_batch.h"

namespace quorvo::history {

inline constexpr std::size_t kMaxBulkItems = 100;
inline constexpr std::chrono::milliseconds kBulkTimeout{30'000};

// Trimmed, every white-space run one blank, lower case: equal forms are one word.
std::string normalizeBulkItem(std::string_view item);
// The items whose normalised form is not among the saved query texts, in order.
std::vector<std::string> dropSavedBulkItems(const std::vector<std::string>& items,
                                            const std::vector<std::string>& savedQueryTexts);

struct BulkAddSummary {
  std::int64_t saved = 0;
  std::int64_t duplicates = 0;
  std::int64_t empty = 0;
  std::int64_t failed = 0;
  bool operator==(const BulkAddSummary&) const = default;
};

// Either the summary or the dictionary key of the text the dialog shows.
struct BulkAddAnswer {
  std::optional<BulkAddSummary> summary;
  std::string errorKey;
};
nlohmann::json toJson(const BulkAddAnswer& answer);

struct BulkEntryServices {
  std::function<std::optional<data::ProfileRow>()> currentProfile;
  std::function<std::string()> interfaceLanguage;
  std::function<std::string()> model;
  std::function<llm::LlmAccess(const std::string& model)> resolveAccess;
  std::function<std::vector<std::string>(std::int64_t profileId, const std::string& targetLang)>
      savedQueryTexts;
  std::function<llm::LlmOperationResult<std::vector<practice::BatchTranslation>>(
      const practice::TranslateBatchRequest&)>
      translate;
  std::function<data::VocabularyBatchResult(std::int64_t profileId, const std::string& queryLang,
                                            const std::string& targetLang,
                                            const std::vector<data::VocabularyBatchItem>& items)>
      saveBatch;
  // The record of the call, the credits and the event go on without being waited for.
  std::function<void(std::function<void()>)> runInBackground;
  std::function<void(const std::string& model, const llm::LlmUsage& usage, std::int64_t profileId)>
      saveLlmRequest;
  std::function<void()> refreshCredits;
  std::function<void()> emitAskResult;
  std::chrono::milliseconds timeout = kBulkTimeout;
};

// Refuses (std::invalid_argument) an empty list, an empty item or more than
// `kMaxBulkItems`: the dialog caps the list before it gets here.
void requireBulkItems(const std::vector<std::string>& items);

// Resolves access, drops what is saved already, translates the rest in one call
// under the time-out, saves and answers the summary. Never throws for a model,
// access or save failure: those answer an error key.
BulkAddAnswer runBulkEntry(const std::vector<std::string>& items, const BulkEntryServices& services,
                           const CancellationTokenPtr& token = nullptr);

}  // namespace quorvo::history
