/*
 * Declares the vocabulary store: the inputs and results of its save and list functions, and the
 * builders of the JSON context kept with each saved word. Each save function returns the id of the
 * row it inserted or of the earlier row it matched. Each takes an optional write token that
 * defaults to none.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/text/learning_unit.h"

namespace quorvo::data {

// One phrasing of a saved word, as vocabulary contexts carry it.
struct VocabularyVariant {
  std::string text;
  std::optional<std::string> translation;
  std::optional<std::string> formality;
  std::optional<std::string> note;
};

// The JSON context stored with a saved word, in the shape of its writer.
namespace VocabularyContext {
// Stores the example as the only variant, with neutral formality.
nlohmann::json learningUnit(const llm::text::LearningUnit& unit, const std::string& meaningLang,
                            const std::string& saveAction);
nlohmann::json chatSource(const std::string& meaningLang, const std::string& saveAction);
nlohmann::json vocabularyGap(const std::vector<VocabularyVariant>& variants,
                             const std::optional<std::string>& notes,
                             const std::optional<std::string>& surface,
                             const std::optional<std::string>& sentence,
                             const std::optional<std::string>& dedupeKey);
// A stored context; text that is not a JSON object reads as an empty object.
nlohmann::json read(const std::optional<std::string>& stored);
}  // namespace VocabularyContext

// translation fills the row's column and the other members go into the JSON context; dedupeKey
// both turns on the duplicate check and is stored as saveAction.
struct VocabularyGapInput {
  std::string translation;
  std::vector<VocabularyVariant> variants;
  std::optional<std::string> notes;
  std::optional<std::string> surface;
  std::optional<std::string> sentence;
  std::optional<std::string> dedupeKey;
};

// Both members are trimmed before saving; a missing translation is stored as an empty string.
struct ChatSourceMessage {
  std::string text;
  std::optional<std::string> translation;
};

struct VocabularyBatchItem {
  std::string queryText;
  std::string translation;
};

// skippedEmpty and failed hold query texts in input order; saved counts the items whose save did
// not throw.
struct VocabularyBatchResult {
  std::int64_t saved = 0;
  std::vector<std::string> skippedEmpty;
  std::vector<std::string> failed;
};

// context is empty when the stored column is NULL; createdAt is the column's text as stored.
struct VocabularyGapRow {
  std::int64_t id = 0;
  std::string queryText;
  std::string queryLang;
  std::string translation;
  std::string targetLang;
  std::optional<std::string> context;
  std::string createdAt;
};

// `unit` is checked as the learning-unit check takes it (a JSON object).
// Throws "Invalid learning unit: <reason>" when it fails the check.
std::int64_t saveLearningUnit(Connection& db, const nlohmann::json& unit, std::int64_t profileId,
                              const std::string& targetLang, const std::string& meaningLang,
                              const std::string& actionKey = "",
                              const std::optional<BoundaryToken>& writeToken = std::nullopt);

// Throws when the trimmed text or the action key is empty.
std::int64_t saveChatSource(Connection& db, const ChatSourceMessage& message,
                            std::int64_t profileId, const std::string& targetLang,
                            const std::string& meaningLang, const std::string& actionKey,
                            const std::optional<BoundaryToken>& writeToken = std::nullopt);

// Without input.dedupeKey every call adds a new row.
std::int64_t saveVocabularyGap(Connection& db, const std::string& queryText,
                               const std::string& queryLang, const VocabularyGapInput& input,
                               std::int64_t profileId, const std::string& targetLang,
                               const std::optional<BoundaryToken>& writeToken = std::nullopt);

VocabularyBatchResult saveVocabularyBatch(
    Connection& db, std::int64_t profileId, const std::string& queryLang,
    const std::string& targetLang, const std::vector<VocabularyBatchItem>& items,
    const std::optional<BoundaryToken>& writeToken = std::nullopt);

// Removes the row by id alone, whatever profile owns it.
void deleteVocabularyGap(Connection& db, std::int64_t id);

// Newest first.
std::vector<VocabularyGapRow> listVocabularyGaps(Connection& db, std::int64_t profileId,
                                                 std::int64_t limit = 50, std::int64_t offset = 0);

// Every saved text of the profile and language, one per row and in no set order.
std::vector<std::string> listSavedQueryTexts(Connection& db, std::int64_t profileId,
                                             const std::string& targetLang);

}  // namespace quorvo::data
