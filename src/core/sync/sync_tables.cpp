/*
 * Builds the fixed registry of synchronised tables once and answers lookups into it: a table's
 * spec by name, a column or foreign key of a spec by name, and the parent table a foreign key of a
 * given row points into. Each spec lists the table's columns with their kinds, its foreign keys
 * and its natural key, and the registry order is the one callers walk. A name outside the registry
 * makes `syncTable` throw, while the per-spec lookups answer null.
 */
#include "core/sync/sync_tables.h"

#include <stdexcept>

namespace quorvo::sync {

namespace {

using K = ColumnKind;

// Each entry reads as {table, columns with kinds, foreign keys, natural key}. Only
// language_profiles (by lang_code) and exercise_progress (by material_id) have a natural key; the
// others pass an empty list.
std::vector<SyncTableSpec> buildTables() {
  // Shared foreign keys with an empty discriminator and map, so their parent table is fixed
  // whatever the row holds.
  const ForeignKeySpec profile{"profile_id", "language_profiles", {}, {}};
  const ForeignKeySpec correction{"correction_id", "corrections", {}, {}};
  const ForeignKeySpec material{"material_id", "exercise_materials", {}, {}};
  // Each table comes after every table its keys can point into: corrections before
  // correction_errors and correction_suggestions, and correction_errors and vocabulary_gaps, the
  // targets of the discriminated source_id, before exercise_materials.
  return {
      {"language_profiles",
       {{"lang_code", K::Text},
        {"level", K::Text},
        {"explanation_lang", K::Text},
        {"created_at", K::Text},
        {"updated_at", K::Text}},
       {},
       {"lang_code"}},
      {"corrections",
       {{"profile_id", K::Integer},
        {"original", K::Text},
        {"corrected", K::Text},
        {"perceived", K::Text},
        {"confidence", K::Real},
        {"source_app", K::Text},
        {"source_event_id", K::Text},
        {"created_at", K::Text},
        {"updated_at", K::Text}},
       {profile},
       {}},
      {"vocabulary_gaps",
       {{"profile_id", K::Integer},
        {"query_text", K::Text},
        {"query_lang", K::Text},
        {"translation", K::Text},
        {"target_lang", K::Text},
        {"context", K::Text},
        {"selected_formality", K::Text},
        {"created_at", K::Text},
        {"updated_at", K::Text}},
       {profile},
       {}},
      {"correction_errors",
       {{"correction_id", K::Integer},
        {"original_fragment", K::Text},
        {"fixed_fragment", K::Text},
        {"category", K::Text},
        {"explanation", K::Text},
        {"pattern_key", K::Text},
        {"updated_at", K::Text}},
       {correction},
       {}},
      {"correction_suggestions",
       {{"correction_id", K::Integer},
        {"text", K::Text},
        {"selected", K::Boolean},
        {"updated_at", K::Text}},
       {correction},
       {}},
      {"exercise_materials",
       {{"profile_id", K::Integer},
        {"source_type", K::Text},
        {"source_id", K::Integer},
        {"pattern", K::Text},
        {"sentences", K::Json},
        {"kind", K::Text},
        {"created_at", K::Text},
        {"updated_at", K::Text}},
       {profile,
        {"source_id",
         "",
         "source_type",
         {{"correction_error", "correction_errors"}, {"vocabulary_gap", "vocabulary_gaps"}}}},
       {}},
      {"exercise_progress",
       {{"profile_id", K::Integer},
        {"material_id", K::Integer},
        {"state", K::Text},
        {"easiness", K::Real},
        {"interval", K::Integer},
        {"repetitions", K::Integer},
        {"next_review", K::Text},
        {"last_review", K::Text},
        {"updated_at", K::Text}},
       {profile, material},
       {"material_id"}},
      {"exercise_reviews",
       {{"profile_id", K::Integer},
        {"material_id", K::Integer},
        {"exercise_type", K::Text},
        {"prompt", K::Text},
        {"user_answer", K::Text},
        {"correct_answer", K::Text},
        {"is_correct", K::Boolean},
        {"response_time_ms", K::Integer},
        {"created_at", K::Text},
        {"updated_at", K::Text}},
       {profile, material},
       {}},
  };
}

}  // namespace

// Linear scan returning the first match. The pointer refers into `columns`; for registry specs it
// stays valid for the whole program. `hasColumn` is this lookup compared with null.
const ColumnSpec* SyncTableSpec::column(const std::string& name) const {
  for (const auto& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

// Matches on the key's own column; for example, "source_id" on exercise_materials yields the
// discriminated key, and "original" yields null.
const ForeignKeySpec* SyncTableSpec::foreignKey(const std::string& name) const {
  for (const auto& f : foreignKeys)
    if (f.column == name) return &f;
  return nullptr;
}

const std::vector<SyncTableSpec>& syncTables() {
  // A function-local static is built on first call, with that initialisation made thread-safe by
  // the language, and is never rebuilt, so references handed out stay valid.
  static const std::vector<SyncTableSpec> tables = buildTables();
  return tables;
}

const SyncTableSpec& syncTable(const std::string& table) {
  for (const auto& spec : syncTables())
    if (spec.table == table) return spec;
  // Unknown names throw instead of answering null, so callers must pass a registered name or
  // catch.
  throw std::invalid_argument("not a synchronised table: " + table);
}

std::optional<std::string> parentTableOf(const ForeignKeySpec& foreignKey,
                                         const nlohmann::json& row) {
  // A fixed parent is answered without reading the row, even when the row lacks the column.
  if (foreignKey.discriminator.empty()) return foreignKey.parent;
  auto it = row.find(foreignKey.discriminator);
  // A discriminator value that is missing or not a string gives no parent; for example, a row with
  // source_type "vocabulary_gap" resolves to "vocabulary_gaps", while an unmapped value such as
  // "note" answers nothing.
  if (it == row.end() || !it->is_string()) return std::nullopt;
  auto entry = foreignKey.map.find(it->get<std::string>());
  if (entry == foreignKey.map.end()) return std::nullopt;
  return entry->second;
}

}  // namespace quorvo::sync
