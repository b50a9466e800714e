/*
 * Writes and maintains stored practice material: sentence and card materials, their progress rows,
 * source quarantine, and the purge of unusable sentences. Every guarded statement embeds
 * data::writeOwnerGuard with a marker derived from the token. A refused guard makes the INSERT ...
 * SELECT insert nothing, so writes that return an id read their row back under the same guard and
 * throw when it is missing. Material is inserted into exercise_material_ingest and then found in
 * exercise_materials by its remote_id. coverVocabularyCards first repairs progress rows, then
 * saves each new card and ensures its progress row. purgeDegenerateMaterials runs over all
 * profiles and is unguarded.
 */
#include "core/practice/material_store.h"

#include <algorithm>

#include "core/data/uuid.h"
#include "core/data/vocabulary.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/text/degenerate_text.h"
#include "core/llm/text/js_text.h"
#include "core/practice/exercises.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;
using data::SqlValue;

void logLine(logs::Level level, std::string_view scope, std::string_view message,
             const nlohmann::json& extra = nullptr) {
  llm::scopedLog(level, scope, message, extra);
}

std::string markerOf(const OptionalToken& token) {
  // The marker is computed once per call and bound as a statement parameter.
  return data::ownerMarker(data::writeTokenOrCurrent(token));
}

// nullopt when no row matches, which callers treat as a refused write.
std::optional<std::int64_t> firstId(data::Connection& db, const std::string& sql,
                                    const data::SqlValues& values) {
  const auto rows = db.select(sql, values);
  if (rows.empty()) return std::nullopt;
  return rows.front().integer("id");
}

// Encodes each ref as a two-element array, e.g. [["correction_error",5]], read back by
// `$[0]`/`$[1]` in repairProgressRows.
std::string refsJson(const std::vector<SourceRef>& sources) {
  auto list = nlohmann::json::array();
  for (const auto& source : sources) list.push_back({source.sourceType, source.sourceId});
  return list.dump();
}

// Trimmed, lower-cased and white space collapsed: the form in which a no-op pair agrees.
std::string noOpForm(const nlohmann::json& sentence, const char* member) {
  const auto it = sentence.find(member);
  if (it == sentence.end() || !it->is_string()) return {};
  return text::collapseWhiteSpace(text::jsLowerCase(text::jsTrim(it->get<std::string>())));
}

bool isNoOpSentence(const nlohmann::json& sentence) {
  // Non-object entries are never no-ops, so the purge keeps them.
  return sentence.is_object() && noOpForm(sentence, "incorrect") == noOpForm(sentence, "correct");
}

// nullopt for a non-object, a missing or non-string member, or blank text.
std::optional<std::string> nonBlankText(const nlohmann::json& object, const char* member) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(member);
  if (it == object.end() || !it->is_string() || text::isBlank(it->get<std::string>())) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::int64_t saveExerciseMaterial(data::Connection& db, std::int64_t profileId,
                                  const std::string& sourceType, std::int64_t sourceId,
                                  const std::string& pattern, const std::string& sentencesJson,
                                  const OptionalToken& token) {
  const auto marker = markerOf(token);
  // A fresh UUID as remote_id is the only key used to find the inserted row again.
  const auto remoteId = data::newUuid();
  db.execute(
      "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
      "sentences, kind, remote_id) SELECT $1, $2, $3, $4, $5, 'sentence', $6 WHERE " +
          data::writeOwnerGuard("$7"),
      {profileId, sourceType, sourceId, pattern, sentencesJson, remoteId, marker});
  // The read-back repeats the guard, so a refused insert finds nothing and throws below.
  const auto id = firstId(
      db,
      "SELECT id FROM exercise_materials WHERE remote_id = $1 AND " + data::writeOwnerGuard("$2"),
      {remoteId, marker});
  if (!id) throw data::LocalWriteRejectedError();
  logLine(logs::Level::Debug, "db", "saved exercise material",
          {{"id", *id}, {"sourceType", sourceType}, {"sourceId", sourceId}});
  return *id;
}

std::int64_t saveWordCardMaterial(data::Connection& db, std::int64_t profileId, std::int64_t gapId,
                                  const std::string& pattern, const std::string& cardJson,
                                  const OptionalToken& token) {
  const auto marker = markerOf(token);
  const std::string sameCard =
      "m.profile_id = $1 AND m.source_type = 'vocabulary_gap' AND m.source_id = $2 AND m.kind = "
      "'card'";
  // Skips the insert when the profile already has a card for this gap, so repeated calls add no
  // duplicate.
  db.execute(
      "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
      "sentences, kind, remote_id) SELECT $1, 'vocabulary_gap', $2, $3, $4, 'card', $5 WHERE " +
          data::writeOwnerGuard("$6") +
          " AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE " + sameCard + ")",
      {profileId, gapId, pattern, cardJson, data::newUuid(), marker});
  // Takes the lowest-id card, which is the existing card when one was already there. The guard
  // also applies here, so a refusal throws even when a card exists.
  const auto id = firstId(db,
                          "SELECT m.id AS id FROM exercise_materials m WHERE " + sameCard +
                              " AND " + data::writeOwnerGuard("$3") + " ORDER BY m.id LIMIT 1",
                          {profileId, gapId, marker});
  if (!id) throw data::LocalWriteRejectedError();
  return *id;
}

std::int64_t ensureProgressRow(data::Connection& db, std::int64_t profileId,
                               std::int64_t materialId, const OptionalToken& token) {
  const auto marker = markerOf(token);
  const auto inserted =
      db.execute("INSERT INTO exercise_progress (profile_id, material_id) SELECT $1, $2 WHERE " +
                     data::writeOwnerGuard("$3") +
                     " AND NOT EXISTS (SELECT 1 FROM exercise_progress WHERE profile_id = $1 AND "
                     "material_id = $2)",
                 {profileId, materialId, marker});
  // lastInsertId is meaningful only when a row was inserted; otherwise the existing row is looked
  // up.
  if (inserted.rowsAffected > 0) return inserted.lastInsertId;
  const auto id = firstId(db,
                          "SELECT id FROM exercise_progress WHERE profile_id = $1 AND "
                          "material_id = $2 AND " +
                              data::writeOwnerGuard("$3"),
                          {profileId, materialId, marker});
  if (!id) throw data::LocalWriteRejectedError();
  return *id;
}

std::int64_t repairProgressRows(data::Connection& db, std::int64_t profileId,
                                const std::optional<std::vector<SourceRef>>& sources,
                                const OptionalToken& token) {
  const auto marker = markerOf(token);
  // Checks the guard up front so a refusal throws even when nothing would be inserted, including
  // for an empty source list.
  const auto allowed = db.select("SELECT " + data::writeOwnerGuard("$1") + " AS allowed", {marker});
  if (allowed.empty() || allowed.front().integer("allowed") == 0) {
    throw data::LocalWriteRejectedError();
  }
  if (sources && sources->empty()) return 0;
  // Only unsynchronised pending materials with no progress row (under any profile) whose error or
  // saved word still belongs to the same profile.
  std::string sql =
      "INSERT INTO exercise_progress (profile_id, material_id) SELECT m.profile_id, m.id FROM "
      "exercise_materials m WHERE m.profile_id = $1 AND m.sync_status = 'pending' AND "
      "m.remote_id IS NULL AND NOT EXISTS (SELECT 1 FROM exercise_progress p WHERE "
      "p.material_id = m.id) AND ((m.source_type = 'correction_error' AND EXISTS (SELECT 1 FROM "
      "correction_errors ce JOIN corrections c ON c.id = ce.correction_id WHERE ce.id = "
      "m.source_id AND c.profile_id = m.profile_id)) OR (m.source_type = 'vocabulary_gap' AND "
      "EXISTS (SELECT 1 FROM vocabulary_gaps v WHERE v.id = m.source_id AND v.profile_id = "
      "m.profile_id))) AND " +
      data::writeOwnerGuard("$2");
  data::SqlValues values = {profileId, marker};
  if (sources) {
    // Restricts the insert to the listed (type, id) pairs passed as JSON in `$3`.
    sql +=
        " AND EXISTS (SELECT 1 FROM json_each($3) s WHERE json_extract(s.value, '$[0]') = "
        "m.source_type AND json_extract(s.value, '$[1]') = m.source_id)";
    values.emplace_back(refsJson(*sources));
  }
  return db.execute(sql, values).rowsAffected;
}

namespace {

// One guarded upsert per source: a new row expires at `expiry`, an existing one gets `update`
// (both SQL over $4, the time now, and `excluded`/the table's row).
void upsertQuarantine(data::Connection& db, std::int64_t profileId,
                      const std::vector<SourceRef>& sources, const std::string& now,
                      const OptionalToken& token, const std::string& expiry,
                      const std::string& update) {
  const auto marker = markerOf(token);
  for (const auto& source : sources) {
    db.execute(
        "INSERT INTO exercise_source_quarantine (profile_id, source_type, source_id, expires_at) "
        "SELECT $1, $2, $3, " +
            expiry + " WHERE " + data::writeOwnerGuard("$5") +
            " ON CONFLICT (profile_id, source_type, source_id) DO UPDATE SET expires_at = " +
            update,
        {profileId, source.sourceType, source.sourceId, now, marker});
  }
}

}  // namespace

void quarantineSources(data::Connection& db, std::int64_t profileId,
                       const std::vector<SourceRef>& sources, const std::string& now,
                       const OptionalToken& token) {
  // An existing row's expiry is replaced by now plus seven days, even if it was later.
  upsertQuarantine(db, profileId, sources, now, token, "datetime($4, '+7 days')",
                   "excluded.expires_at");
}

// First failure at 10:00 expires at 22:00. A failure the next morning finds that expiry within the
// last seven days, so it gets now plus seven days. A failure ten days after the old expiry gets
// twelve hours again.
void backOffSources(data::Connection& db, std::int64_t profileId,
                    const std::vector<SourceRef>& sources, const std::string& now,
                    const OptionalToken& token) {
  // The row of an earlier failure (expired rows stay) tells a repeated failure from a first one;
  // an expiry is never brought forward.
  upsertQuarantine(db, profileId, sources, now, token, "datetime($4, '+12 hours')",
                   "max(exercise_source_quarantine.expires_at, CASE WHEN "
                   "exercise_source_quarantine.expires_at > datetime($4, '-7 days') THEN "
                   "datetime($4, '+7 days') ELSE excluded.expires_at END)");
}

std::vector<SourceRef> quarantinedSources(data::Connection& db, std::int64_t profileId,
                                          const std::string& now) {
  std::vector<SourceRef> sources;
  // Expired rows stay in the table but are not listed; the order is by type, then id.
  for (const auto& row : db.select(
           "SELECT source_type, source_id FROM exercise_source_quarantine WHERE profile_id = $1 "
           "AND expires_at > $2 ORDER BY source_type, source_id",
           {profileId, now})) {
    sources.push_back({row.text("source_type"), row.integer("source_id")});
  }
  return sources;
}

std::int64_t coverVocabularyCards(data::Connection& db, std::int64_t profileId,
                                  const std::optional<std::vector<SourceRef>>& sources,
                                  const OptionalToken& token) {
  std::optional<std::vector<std::int64_t>> ids;
  // Keeps only saved-word refs and limits the repair to them. An empty result still runs the guard
  // check in repairProgressRows.
  if (sources) {
    ids.emplace();
    std::vector<SourceRef> gaps;
    for (const auto& source : *sources) {
      if (source.sourceType != kSourceVocabularyGap) continue;
      ids->push_back(source.sourceId);
      gaps.push_back(source);
    }
    repairProgressRows(db, profileId, gaps, token);
  } else {
    repairProgressRows(db, profileId, std::nullopt, token);
  }
  // Returns only after the repair, so progress rows are fixed even when no card is due.
  if (ids && ids->empty()) return 0;

  // Leaves out chat-sourced words, using the same JSON test as listVocabularySources but inverted,
  // and words that already have a card.
  std::string sql =
      "SELECT v.id AS id, v.query_text AS query_text, v.translation AS translation, "
      "v.target_lang AS target_lang, v.context AS context FROM vocabulary_gaps v WHERE "
      "v.profile_id = $1 AND NOT (CASE WHEN json_valid(v.context) THEN "
      "IFNULL(json_extract(v.context, '$.chatSource') = 1, 0) ELSE 0 END) AND NOT EXISTS (SELECT 1 "
      "FROM exercise_materials m WHERE "
      "m.source_type = 'vocabulary_gap' AND m.source_id = v.id AND m.kind = 'card')";
  data::SqlValues values = {profileId};
  if (ids) {
    sql += " AND v.id IN (SELECT value FROM json_each($2))";
    values.emplace_back(nlohmann::json(*ids).dump());
  }
  sql += " ORDER BY v.id";

  std::int64_t created = 0;
  for (const auto& row : db.select(sql, values)) {
    const auto query = row.text("query_text");
    const auto translation = row.text("translation");
    const auto context = data::VocabularyContext::read(row.optionalText("context"));
    const auto unit = context.find("learningUnit");
    const bool hasUnit = unit != context.end() && unit->is_object();
    if (hasUnit) {
      const auto unitText = unit->find("text");
      const auto unitMeaning = unit->find("meaning");
      const bool sameText =
          unitText != unit->end() && unitText->is_string() && unitText->get<std::string>() == query;
      const bool sameMeaning = unitMeaning != unit->end() && unitMeaning->is_string() &&
                               unitMeaning->get<std::string>() == translation;
      // A learning unit whose text or meaning is missing or differs from the stored word and
      // translation is skipped without a card.
      if (!sameText || !sameMeaning) continue;
    }

    WordCard card;
    card.query = query;
    card.translation = translation;
    card.learningUnit = hasUnit;
    card.targetLang = row.text("target_lang");
    card.meaningLang = hasUnit ? nonBlankText(*unit, "meaningLang") : std::nullopt;
    // The unit's meaningLang wins; the context's is the fallback.
    if (!card.meaningLang) card.meaningLang = nonBlankText(context, "meaningLang");
    const auto variants = context.find("variants");
    if (variants != context.end() && variants->is_array()) {
      // The first variant with both a non-blank text and translation becomes the example; later
      // ones are ignored.
      for (const auto& variant : *variants) {
        auto variantText = nonBlankText(variant, "text");
        auto variantTranslation = nonBlankText(variant, "translation");
        if (variantText && variantTranslation) {
          card.example = std::move(variantText);
          card.exampleTranslation = std::move(variantTranslation);
          break;
        }
      }
    }
    // A word from which buildWordCards builds no card gets no material.
    if (buildWordCards(card).empty()) continue;

    const auto materialId = saveWordCardMaterial(
        db, profileId, row.integer("id"), query + " → " + translation, toJson(card).dump(), token);
    // Each new card gets its progress row in the same pass.
    ensureProgressRow(db, profileId, materialId, token);
    ++created;
  }
  if (created > 0)
    logLine(logs::Level::Debug, "practice", "covered vocabulary cards", {{"created", created}});
  return created;
}

std::vector<StoredMaterial> listAllMaterials(data::Connection& db) {
  std::vector<StoredMaterial> materials;
  for (const auto& row :
       db.select("SELECT id, profile_id, kind, sentences FROM exercise_materials ORDER BY id")) {
    materials.push_back(
        {row.integer("id"), row.integer("profile_id"), row.text("kind"), row.text("sentences")});
  }
  return materials;
}

void deleteMaterial(data::Connection& db, std::int64_t id) {
  db.execute("DELETE FROM exercise_materials WHERE id = $1", {id});
}

void rewriteMaterialSentences(data::Connection& db, std::int64_t id,
                              const std::string& sentencesJson) {
  // Marking the material pending makes it due for upload again.
  db.execute("UPDATE exercise_materials SET sentences = $2, sync_status = 'pending' WHERE id = $1",
             {id, sentencesJson});
}

PurgeResult purgeDegenerateMaterials(data::Connection& db) {
  PurgeResult result;
  for (const auto& material : listAllMaterials(db)) {
    ++result.scanned;
    // Cards are counted as scanned but never purged.
    if (material.kind == "card") continue;
    // Parses without exceptions, so malformed JSON yields a discarded value and the material is
    // deleted.
    const auto sentences = nlohmann::json::parse(material.sentences, nullptr, false);
    if (sentences.is_discarded() || !sentences.is_array() ||
        text::hasDegenerateSentence(sentences)) {
      deleteMaterial(db, material.id);
      result.removed.push_back(material.id);
      continue;
    }
    auto kept = nlohmann::json::array();
    for (const auto& sentence : sentences) {
      if (!isNoOpSentence(sentence)) kept.push_back(sentence);
    }
    // A material whose every sentence was a no-op is deleted rather than left empty.
    if (kept.empty()) {
      deleteMaterial(db, material.id);
      result.removed.push_back(material.id);
    } else if (kept.size() != sentences.size()) {
      rewriteMaterialSentences(db, material.id, kept.dump());
      ++result.rewritten;
    }
  }
  // Logs only when something was removed; rewrites alone are not logged.
  if (!result.removed.empty()) {
    logLine(
        logs::Level::Info, "purge", "purged degenerate exercise materials",
        {{"removed", result.removed.size()}, {"scanned", result.scanned}, {"ids", result.removed}});
  }
  return result;
}

}  // namespace quorvo::practice
