/*
 * SQL helpers over language_profiles and the tables that refer to a profile through profile_id.
 * Each takes an open Connection and binds $n placeholders. ProfileStore calls them; they keep no
 * state of their own, so every call goes straight to the database.
 */
#include "core/data/profiles.h"

#include <stdexcept>

namespace quorvo::data {

// id breaks ties between rows with the same created_at.
std::vector<ProfileRow> listProfiles(Connection& db) {
  std::vector<ProfileRow> profiles;
  for (const auto& row :
       db.select("SELECT id, lang_code, level, explanation_lang FROM language_profiles "
                 "ORDER BY created_at, id")) {
    profiles.push_back(ProfileRow{row.integer("id"), row.text("lang_code"), row.text("level"),
                                  row.text("explanation_lang")});
  }
  return profiles;
}

std::int64_t insertProfile(Connection& db, const std::string& langCode, const std::string& level,
                           const std::string& explanationLang) {
  const auto result = db.execute(
      "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, $2, $3)",
      {langCode, level, explanationLang});
  // lastInsertId is answered only when a row was actually inserted; otherwise the answer is 0.
  return result.rowsAffected > 0 ? result.lastInsertId : 0;
}

// Also sets sync_status to 'pending'. An id with no row updates nothing and does not throw.
void updateProfileLevel(Connection& db, std::int64_t id, const std::string& level) {
  db.execute("UPDATE language_profiles SET level = $1, sync_status = 'pending' WHERE id = $2",
             {level, id});
}

// One query per table, each bound to the id, and an empty result counts as 0. "words" are
// vocabulary_gaps rows, and "exercises" are exercise_materials rows only.
ProfileContentCounts countProfileContent(Connection& db, std::int64_t id) {
  const auto count = [&](const char* sql) {
    const auto rows = db.select(sql, {id});
    return rows.empty() ? std::int64_t{0} : rows.front().integer("cnt");
  };
  ProfileContentCounts counts;
  counts.corrections = count("SELECT COUNT(*) AS cnt FROM corrections WHERE profile_id = $1");
  counts.words = count("SELECT COUNT(*) AS cnt FROM vocabulary_gaps WHERE profile_id = $1");
  counts.exercises = count("SELECT COUNT(*) AS cnt FROM exercise_materials WHERE profile_id = $1");
  return counts;
}

void deleteProfile(Connection& db, std::int64_t id) {
  // Children without a cascade go first, so the profile row itself cannot fail
  // on a foreign key; one transaction, so a failure leaves the profile whole.
  static constexpr const char* kChildDeletes[] = {
      "DELETE FROM practice_attempts WHERE profile_id = $1",
      "DELETE FROM corrections WHERE profile_id = $1",
      "DELETE FROM vocabulary_gaps WHERE profile_id = $1",
      "DELETE FROM exercise_materials WHERE profile_id = $1",
      "DELETE FROM exercise_progress WHERE profile_id = $1",
      "DELETE FROM exercise_reviews WHERE profile_id = $1",
      "DELETE FROM llm_requests WHERE profile_id = $1",
  };
  db.transaction([&] {
    // Counts every profile, not just this one. The count sits inside the immediate transaction, so
    // it cannot change before the delete runs.
    const auto count = db.select("SELECT COUNT(*) as cnt FROM language_profiles");
    if (count.front().integer("cnt") <= 1) {
      throw std::runtime_error("Cannot delete the last profile");
    }
    // Child tables are cleared in the listed order before the parent row.
    for (const char* sql : kChildDeletes) db.execute(sql, {id});
    db.execute("DELETE FROM language_profiles WHERE id = $1", {id});
  });
}

}  // namespace quorvo::data
