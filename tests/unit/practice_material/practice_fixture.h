/*
 * Gives each practice test a fresh migrated database with one profile, plus helpers that insert
 * errors and saved words and read scalar query results. SetUp clears the boundary token before
 * opening the database, and TearDown clears it again, so a token set in one test cannot carry into
 * the next. Each add helper returns the new row's id by reading the table's largest id right after
 * its insert.
 */
#pragma once

// A migrated learning database in a temporary folder with one German profile, and short helpers
// that store the errors and saved words practice material is made from.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/data/boundary.h"
#include "core/data/pattern_key.h"
#include "core/data/profiles.h"
#include "data/temp_database.h"

namespace quorvo::practice::testing {

class PracticeDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    data::setBoundaryToken(std::nullopt, 0);
    db = data::testing::openMigrated(dir);
    profileId = data::insertProfile(*db, "de", "B1", "en");
  }
  void TearDown() override { data::setBoundaryToken(std::nullopt, 0); }

  // One stored error in its own correction; answers the error's id.
  std::int64_t addError(const std::string& original, const std::string& fixed,
                        const std::string& category = "grammar",
                        const std::string& explanation = "Perfekt mit sein") {
    db->execute(
        "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES ($1, $2, $3, "
        "'')",
        {profileId, original, fixed});
    const auto correctionId = db->select("SELECT max(id) AS id FROM corrections")[0].integer("id");
    // The pattern key is built from category and fixed text, so two errors with equal category and
    // fixed text share a key whatever their original text.
    db->execute(
        "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
        "category, explanation, pattern_key) VALUES ($1, $2, $3, $4, $5, $6)",
        {correctionId, original, fixed, category, explanation,
         data::patternKey(category, fixed, "de")});
    return db->select("SELECT max(id) AS id FROM correction_errors")[0].integer("id");
  }

  std::int64_t addWord(const std::string& query, const std::string& translation,
                       const nlohmann::json& context = nullptr) {
    db->execute(
        "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
        "target_lang, context) VALUES ($1, $2, 'de', $3, 'de', $4)",
        {profileId, query, translation,
         context.is_null() ? data::SqlValue() : data::SqlValue(context.dump())});
    return db->select("SELECT max(id) AS id FROM vocabulary_gaps")[0].integer("id");
  }

  std::int64_t count(const std::string& sql, const data::SqlValues& values = {}) {
    // Returns whatever single integer the query yields, so tests also use it to read ids.
    return data::testing::scalarInt(*db, sql, values);
  }

  void blockWrites() {
    // Records another writer as the local write owner. Guarded writes made afterwards are refused,
    // as the tests expect.
    db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  }

  // Declared before db, so the connection is destroyed before the temporary folder.
  data::testing::TempDir dir;
  std::unique_ptr<data::Connection> db;
  std::int64_t profileId = 0;
  // A fixed time point keeps date offsets and formatting repeatable across runs.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1'750'000'000);
};

}  // namespace quorvo::practice::testing
