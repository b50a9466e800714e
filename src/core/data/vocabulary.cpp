/*
 * Saves words to the vocabulary_gaps table for a language profile and lists them back. Each save
 * path builds a JSON context and runs one INSERT ... SELECT. Its WHERE clause requires that the
 * profile exists and that writeOwnerGuard passes for the bound owner marker. Two paths always, and
 * saveVocabularyGap only with a dedupe key, also require that no matching row exists. The lowest
 * matching id is then read back. A refused insert is silent in SQL and becomes
 * LocalWriteRejectedError only when no row can be found; saveVocabularyBatch calls
 * saveVocabularyGap once per item.
 */
#include "core/data/vocabulary.h"

#include <stdexcept>

#include "core/llm/text/js_text.h"
#include "core/llm/text/shared_text.h"
#include "core/logs/log.h"

namespace quorvo::data {

namespace {

constexpr const char* kTarget = "db";

// A stored context read as JSON; invalid text reads as an empty object, so one
// malformed row never breaks the statement around it.
std::string contextAt(const std::string& alias, const std::string& path) {
  // Builds SQL text, not a bound value, with alias and path spliced in: ("g", "$.saveAction")
  // yields json_extract(CASE WHEN json_valid(g.context) THEN g.context ELSE '{}' END,
  // '$.saveAction'), which is NULL for rows without that key.
  return "json_extract(CASE WHEN json_valid(" + alias + ".context) THEN " + alias +
         ".context ELSE '{}' END, '" + path + "')";
}

// Refers to $1, so every statement that includes it must bind the profile id as its first value.
const std::string kProfileExists = "EXISTS (SELECT 1 FROM language_profiles WHERE id = $1)";

// Expects the query to name its column id; MIN over no rows gives one row holding NULL, which,
// like an empty result, becomes nullopt.
std::optional<std::int64_t> lowestId(Connection& db, const std::string& sql,
                                     const SqlValues& values) {
  const auto rows = db.select(sql, values);
  if (rows.empty() || rows.front().isNull("id")) return std::nullopt;
  return rows.front().integer("id");
}

}  // namespace

namespace VocabularyContext {

// The example goes both into the learning object and into the single variant, whose formality is
// always neutral; an example translation is written only when an example exists, so a translation
// alone is dropped.
nlohmann::json learningUnit(const llm::text::LearningUnit& unit, const std::string& meaningLang,
                            const std::string& saveAction) {
  nlohmann::json learning = {{"text", unit.text}, {"meaning", unit.meaning}};
  nlohmann::json variants = nlohmann::json::array();
  if (unit.example) {
    learning["example"] = *unit.example;
    nlohmann::json variant = {{"text", *unit.example}};
    if (unit.exampleTranslation) {
      learning["exampleTranslation"] = *unit.exampleTranslation;
      variant["translation"] = *unit.exampleTranslation;
    }
    variant["formality"] = "neutral";
    variants.push_back(std::move(variant));
  }
  learning["meaningLang"] = meaningLang;
  return {{"learningUnit", std::move(learning)},
          {"saveAction", saveAction},
          {"variants", std::move(variants)}};
}

nlohmann::json chatSource(const std::string& meaningLang, const std::string& saveAction) {
  return {{"chatSource", true}, {"meaningLang", meaningLang}, {"saveAction", saveAction}};
}

// Keys whose optional is empty are left out; the dedupe key is written under saveAction, the key
// the other writers use, so contextAt with $.saveAction matches rows from any of them.
nlohmann::json vocabularyGap(const std::vector<VocabularyVariant>& variants,
                             const std::optional<std::string>& notes,
                             const std::optional<std::string>& surface,
                             const std::optional<std::string>& sentence,
                             const std::optional<std::string>& dedupeKey) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : variants) {
    nlohmann::json item = {{"text", v.text}};
    if (v.translation) item["translation"] = *v.translation;
    if (v.formality) item["formality"] = *v.formality;
    if (v.note) item["note"] = *v.note;
    list.push_back(std::move(item));
  }
  nlohmann::json context = {{"variants", std::move(list)}};
  if (notes) context["notes"] = *notes;
  if (surface) context["surface"] = *surface;
  if (sentence) context["sentence"] = *sentence;
  if (dedupeKey) context["saveAction"] = *dedupeKey;
  return context;
}

nlohmann::json read(const std::optional<std::string>& stored) {
  if (!stored) return nlohmann::json::object();
  // Parsing with exceptions off yields a discarded value for invalid text; that value, like valid
  // JSON that is an array, string or number, fails is_object and becomes an empty object.
  auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace VocabularyContext

std::int64_t saveLearningUnit(Connection& db, const nlohmann::json& unit, std::int64_t profileId,
                              const std::string& targetLang, const std::string& meaningLang,
                              const std::string& actionKey,
                              const std::optional<BoundaryToken>& writeToken) {
  // Validation runs before any SQL, so a rejected unit throws with nothing written; only the
  // checked unit's text and meaning are stored.
  const auto check = llm::text::validateLearningUnit(unit, {targetLang, meaningLang, false});
  if (!check.ok) throw std::runtime_error("Invalid learning unit: " + check.reason);
  const auto& valid = check.unit;
  const std::string context = VocabularyContext::learningUnit(valid, meaningLang, actionKey).dump();
  const std::string marker = ownerMarker(writeTokenOrCurrent(writeToken));

  // The same unit (text and meaning) saved before, by this action or from another
  // place (the look-up card, then the chat it was discussed in), is answered, never
  // stored twice.
  const std::string sameUnit =
      "g.profile_id = $1 AND g.query_text = $2 AND g.translation = $4 AND g.target_lang = $3";
  // query_lang and target_lang both take $3, the target language; when the same text and meaning
  // already exist for the profile and language, whatever their context or action key, nothing is
  // inserted and no error is raised.
  db.execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang, context) SELECT $1, $2, $3, $4, $3, $5 WHERE " +
          kProfileExists + " AND " + writeOwnerGuard("$6") +
          " AND NOT EXISTS (SELECT 1 FROM vocabulary_gaps g WHERE " + sameUnit + ")",
      {profileId, valid.text, targetLang, valid.meaning, context, marker, actionKey});
  // Returns the new row or the earlier duplicate: saving gato meaning cat twice inserts, say, id 7
  // once and returns 7 both times; no row means the insert was refused and nothing earlier is
  // visible under the same guard.
  const auto id =
      lowestId(db,
               "SELECT MIN(g.id) AS id FROM vocabulary_gaps g WHERE " + sameUnit + " AND " +
                   writeOwnerGuard("$6"),
               {profileId, valid.text, targetLang, valid.meaning, context, marker, actionKey});
  if (!id) throw LocalWriteRejectedError();
  return *id;
}

std::int64_t saveChatSource(Connection& db, const ChatSourceMessage& message,
                            std::int64_t profileId, const std::string& targetLang,
                            const std::string& meaningLang, const std::string& actionKey,
                            const std::optional<BoundaryToken>& writeToken) {
  const std::string text = llm::text::jsTrim(message.text);
  if (text.empty() || actionKey.empty()) {
    throw std::runtime_error("Chat source text and action key required");
  }
  // A missing translation is stored as the empty string, so it matches earlier saves of the same
  // text that also had none.
  const std::string translation =
      message.translation ? llm::text::jsTrim(*message.translation) : std::string();
  const std::string context = VocabularyContext::chatSource(meaningLang, actionKey).dump();
  const std::string marker = ownerMarker(writeTokenOrCurrent(writeToken));
  // Answered: this action's earlier save, or the same text and meaning saved before
  // from anywhere else (a look-up card, another answer of the chat).
  const std::string sameAction = "g.profile_id = $1 AND g.target_lang = $3 AND (" +
                                 contextAt("g", "$.saveAction") +
                                 " = $7 OR (g.query_text = $2 AND g.translation = $4))";
  // One value list serves both statements; $7 is compared with each row's stored saveAction, so a
  // repeat of the same action is answered by its first row even when the text now differs.
  const SqlValues values{profileId, text, targetLang, translation, context, marker, actionKey};
  db.execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang, context) SELECT $1, $2, $3, $4, $3, $5 WHERE " +
          kProfileExists + " AND " + writeOwnerGuard("$6") +
          " AND NOT EXISTS (SELECT 1 FROM vocabulary_gaps g WHERE " + sameAction + ")",
      values);
  // When the insert was skipped, the earliest matching row answers, whether it matched by action
  // key or by text and translation.
  const auto id = lowestId(db,
                           "SELECT MIN(g.id) AS id FROM vocabulary_gaps g WHERE " + sameAction +
                               " AND " + writeOwnerGuard("$6"),
                           values);
  if (!id) throw LocalWriteRejectedError();
  return *id;
}

std::int64_t saveVocabularyGap(Connection& db, const std::string& queryText,
                               const std::string& queryLang, const VocabularyGapInput& input,
                               std::int64_t profileId, const std::string& targetLang,
                               const std::optional<BoundaryToken>& writeToken) {
  // The braces mark gaps in composed sentences; they are not part of the word.
  const std::string text = llm::text::stripBraces(queryText);
  const std::string context =
      VocabularyContext::vocabularyGap(input.variants, input.notes, input.surface, input.sentence,
                                       input.dedupeKey)
          .dump();
  const std::string marker = ownerMarker(writeTokenOrCurrent(writeToken));
  // Matches on profile, stripped text, target language and stored saveAction but not on
  // translation, so the same key with a new translation returns the earlier row unchanged.
  const std::string sameKey =
      "g.profile_id = $1 AND g.query_text = $2 AND g.target_lang = $5 "
      "AND " +
      contextAt("g", "$.saveAction") + " = $8";
  // $8 is NULL without a dedupe key; sameKey is then left out of both statements, so that NULL is
  // never compared.
  const SqlValues values{
      profileId,  text,    queryLang, input.translation,
      targetLang, context, marker,    input.dedupeKey ? SqlValue(*input.dedupeKey) : sqlNull()};
  std::string insert =
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang, context) SELECT $1, $2, $3, $4, $5, $6 WHERE " +
      kProfileExists + " AND " + writeOwnerGuard("$7");
  if (input.dedupeKey) {
    insert += " AND NOT EXISTS (SELECT 1 FROM vocabulary_gaps g WHERE " + sameKey + ")";
  }
  const auto result = db.execute(insert, values);
  // Zero rows means either a keyed duplicate, answered by its lowest id, or a missing profile or
  // refused guard, which throws.
  if (result.rowsAffected == 0) {
    if (input.dedupeKey) {
      const auto id = lowestId(db,
                               "SELECT MIN(g.id) AS id FROM vocabulary_gaps g WHERE " + sameKey +
                                   " AND " + writeOwnerGuard("$7"),
                               values);
      if (id) return *id;
    }
    throw LocalWriteRejectedError();
  }
  // The log line carries only the new id and the target language, not the saved text.
  logs::debug(kTarget,
              "saved vocabulary gap " +
                  nlohmann::json({{"id", result.lastInsertId}, {"targetLang", targetLang}}).dump());
  return result.lastInsertId;
}

// Items are saved one by one outside any transaction, so earlier saves stay when a later item
// fails; each is saved with only its translation and no dedupe key, so a repeated item adds
// another row.
VocabularyBatchResult saveVocabularyBatch(Connection& db, std::int64_t profileId,
                                          const std::string& queryLang,
                                          const std::string& targetLang,
                                          const std::vector<VocabularyBatchItem>& items,
                                          const std::optional<BoundaryToken>& writeToken) {
  VocabularyBatchResult result;
  for (const auto& item : items) {
    if (llm::text::isBlank(item.translation)) {
      result.skippedEmpty.push_back(item.queryText);
      continue;
    }
    try {
      VocabularyGapInput input;
      input.translation = item.translation;
      saveVocabularyGap(db, item.queryText, queryLang, input, profileId, targetLang, writeToken);
      ++result.saved;
    } catch (const std::exception& e) {
      logs::error(kTarget, std::string("failed to save bulk vocabulary gap ") + e.what());
      result.failed.push_back(item.queryText);
    }
  }
  logs::debug(kTarget, "bulk vocabulary gaps saved " +
                           nlohmann::json({{"saved", result.saved},
                                           {"skippedEmpty", result.skippedEmpty.size()},
                                           {"failed", result.failed.size()}})
                               .dump());
  return result;
}

void deleteVocabularyGap(Connection& db, std::int64_t id) {
  // Deletes by id alone, without checking the profile; an unknown id deletes nothing and raises no
  // error.
  db.execute("DELETE FROM vocabulary_gaps WHERE id = $1", {id});
}

std::vector<VocabularyGapRow> listVocabularyGaps(Connection& db, std::int64_t profileId,
                                                 std::int64_t limit, std::int64_t offset) {
  std::vector<VocabularyGapRow> out;
  // id DESC breaks ties between rows with the same created_at, so pages read with LIMIT and OFFSET
  // keep a fixed order.
  for (const auto& row :
       db.select("SELECT id, query_text, query_lang, translation, target_lang, context, created_at "
                 "FROM vocabulary_gaps WHERE profile_id = $1 ORDER BY created_at DESC, id DESC "
                 "LIMIT $2 OFFSET $3",
                 {profileId, limit, offset})) {
    out.push_back({row.integer("id"), row.text("query_text"), row.text("query_lang"),
                   row.text("translation"), row.text("target_lang"), row.optionalText("context"),
                   row.text("created_at")});
  }
  return out;
}

// Returns one entry per row with no ORDER BY, so the order is not fixed and a text saved twice
// appears twice.
std::vector<std::string> listSavedQueryTexts(Connection& db, std::int64_t profileId,
                                             const std::string& targetLang) {
  std::vector<std::string> out;
  for (const auto& row :
       db.select("SELECT query_text FROM vocabulary_gaps WHERE profile_id = $1 AND "
                 "target_lang = $2",
                 {profileId, targetLang})) {
    out.push_back(row.text("query_text"));
  }
  return out;
}

}  // namespace quorvo::data
