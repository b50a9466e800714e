/*
 * Builds the JSON the History view reads for one profile: up to 50 corrections, the 5 top error
 * categories and up to 50 saved vocabulary entries. Each entry is flagged legacy when its text and
 * translation no longer pass the learning-unit check. Stored contexts are parsed leniently, so one
 * broken record shows as null instead of failing the whole list. correctionErrors lists the errors
 * of one correction on their own.
 */
#include "core/history/history_lists.h"

#include "core/data/corrections.h"

namespace quorvo::history {

using nlohmann::json;

namespace {
constexpr std::int64_t kCorrections = 50;
constexpr std::int64_t kCategories = 5;
constexpr std::int64_t kSavedEntries = 50;

json storedContext(const std::optional<std::string>& stored) {
  if (!stored) return nullptr;
  // With exceptions off, bad JSON parses to a discarded value; it, like an array or a plain
  // string, fails is_object and becomes null.
  auto parsed = json::parse(*stored, nullptr, false);
  return parsed.is_object() ? parsed : json(nullptr);
}
}  // namespace

bool isLegacyEntry(const data::VocabularyGapRow& row) {
  const json context = storedContext(row.context);
  // Entries that came from a chat are never legacy, whatever their text.
  if (context.is_object() && context.contains("chatSource")) return false;
  llm::text::LearningUnitOptions options;
  options.targetLang = row.targetLang;
  // A context with no learningUnit, including one that is not an object, selects the legacy rules.
  options.legacy = !(context.is_object() && context.contains("learningUnit"));
  // Only the query text and translation are rebuilt into the unit, so only they are checked.
  const json unit{{"text", row.queryText}, {"meaning", row.translation}};
  return !llm::text::validateLearningUnit(unit, options).ok;
}

json historyLists(data::Connection& db, std::int64_t profileId) {
  json corrections = json::array();
  for (const auto& c : data::listCorrections(db, profileId, kCorrections)) {
    // A missing confidence is written as JSON null, not left out.
    corrections.push_back({{"id", c.id},
                           {"original", c.original},
                           {"corrected", c.corrected},
                           {"perceived", c.perceived},
                           {"confidence", c.confidence ? json(*c.confidence) : json(nullptr)},
                           {"createdAt", c.createdAt}});
  }
  json categories = json::array();
  for (const auto& c : data::topErrorCategories(db, profileId, kCategories)) {
    categories.push_back({{"category", c.category}, {"count", c.count}});
  }
  json vocabulary = json::array();
  for (const auto& v : data::listVocabularyGaps(db, profileId, kSavedEntries)) {
    vocabulary.push_back({{"id", v.id},
                          {"queryText", v.queryText},
                          {"translation", v.translation},
                          {"targetLang", v.targetLang},
                          {"context", storedContext(v.context)},
                          {"createdAt", v.createdAt},
                          {"legacy", isLegacyEntry(v)}});
  }
  // The profile id is echoed so the caller can match the answer to the profile it asked for.
  return {{"profileId", profileId},
          {"corrections", std::move(corrections)},
          {"categories", std::move(categories)},
          {"vocabulary", std::move(vocabulary)}};
}

json correctionErrors(data::Connection& db, std::int64_t correctionId) {
  json out = json::array();
  for (const auto& e : data::listCorrectionErrors(db, correctionId)) {
    out.push_back({{"originalFragment", e.originalFragment},
                   {"fixedFragment", e.fixedFragment},
                   {"category", e.category},
                   {"explanation", e.explanation}});
  }
  return out;
}

}  // namespace quorvo::history
