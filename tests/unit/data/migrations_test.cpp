/*
 * Tests runMigrations and the migration list. A fresh install must match a golden schema
 * description and object counts, a rerun changes nothing, and each applied migration is recorded
 * with its checksum. A stored history that disagrees with the program is refused, and a failing
 * migration rolls back on its own. Data tests migrate to a chosen version with the third argument,
 * seed rows in that older schema, then run the rest and check how later migrations repair, clean
 * or rebuild them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/data/migrations.h"
#include "schema_description.h"
#include "temp_database.h"

namespace quorvo::data {
namespace {

using testing::describeSchema;
using testing::scalarInt;
using testing::TempDir;

std::string goldenPath() {
  // QUORVO_DATA_TEST_DIR is a macro naming the directory that holds the golden file.
  return std::string(QUORVO_DATA_TEST_DIR) + "/golden_schema.txt";
}

TEST(Migrations, FreshInstallMatchesGoldenSchema) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  auto applied = runMigrations(*db, migrations());
  ASSERT_EQ(applied.size(), migrations().size());
  // Versions come back in list order, and the last one applied is 28.
  for (std::size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(applied[i], migrations()[i].version);
  EXPECT_EQ(applied.back(), 28);

  const std::string actual = describeSchema(*db);
  // With QUORVO_UPDATE_GOLDEN set, the golden file is overwritten with the current schema before
  // being read back. The comparison then passes, and the file holds the new schema.
  if (std::getenv("QUORVO_UPDATE_GOLDEN")) std::ofstream(goldenPath()) << actual;
  std::ifstream in(goldenPath());
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str());

  auto count = [&](const char* type) {
    // Counts user objects only. sql IS NOT NULL drops SQLite's automatic indexes, and the LIKE
    // patterns with escaped underscores drop sqlite_ internals and the _quorvo bookkeeping tables.
    return scalarInt(*db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = $1 AND sql IS NOT NULL "
                     "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                     "AND name NOT LIKE '\\_quorvo%' ESCAPE '\\'",
                     {std::string(type)});
  };
  EXPECT_EQ(count("table"), 22);
  EXPECT_EQ(count("view"), 4);
  EXPECT_EQ(count("trigger"), 32);
  EXPECT_EQ(count("index"), 21);
}

}  // namespace
}  // namespace quorvo::data

namespace quorvo::data {
namespace {

using testing::scalarText;

TEST(Migrations, SecondOpenChangesNothing) {
  TempDir dir;
  {
    auto db = testing::openMigrated(dir);
    db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
  }
  // A plain open without migrating, so the run below is the one under test.
  auto db = Connection::open(dir.file("quorvo.db"));
  const std::string schemaBefore = describeSchema(*db);
  const std::string rowBefore =
      scalarText(*db,
                 "SELECT json_array(id, lang_code, updated_at, sync_status) FROM "
                 "language_profiles");
  // Every version is already recorded, so a second run applies none and the seeded row keeps its
  // id, timestamp and sync status.
  EXPECT_TRUE(runMigrations(*db, migrations()).empty());
  EXPECT_EQ(describeSchema(*db), schemaBefore);
  EXPECT_EQ(scalarText(*db,
                       "SELECT json_array(id, lang_code, updated_at, sync_status) FROM "
                       "language_profiles"),
            rowBefore);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM _quorvo_migrations WHERE success = 1"),
            std::int64_t(migrations().size()));
}

// A profile with three materials, each with its progress row (materials 1 to 3).
void addProfileWithThreeMaterials(Connection& db) {
  // The ingest rows below name profile_id 1, so this must be the first profile in the database.
  db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ('de', 'B1')");
  for (int i = 1; i <= 3; ++i) {
    // source_id and remote_id both come from i, so material i carries remote id m- followed by i.
    db.execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
        "sentences, kind, remote_id) VALUES (1, 'correction_error', $1, 'p', '[]', 'sentence', "
        "'m-' || $1)",
        {std::int64_t(i)});
  }
}

// Rows whose interval outgrew the calendar had lost their review date; the schedule's step
// migration gives them the capped interval and a date again, and leaves sound rows alone.
TEST(Migrations, ReviewedRowsWithoutAReviewDateAreRepaired) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  // Stops after version 22, so the rows below are written in the schema that migration 23 then
  // repairs.
  runMigrations(*db, migrations(), 22);
  addProfileWithThreeMaterials(*db);
  // 1: lost its date; 2: never reviewed; 3: sound.
  db->execute(
      "UPDATE exercise_progress SET interval = 3000000, repetitions = 12, state = 'mature', "
      "last_review = '2026-03-01T10:00:00.000Z', next_review = NULL, sync_status = 'synced' "
      "WHERE material_id = 1");
  db->execute(
      "UPDATE exercise_progress SET interval = 16, repetitions = 3, state = 'reviewing', "
      "last_review = '2026-03-01T10:00:00.000Z', next_review = '2026-03-17T10:00:00.000Z', "
      "sync_status = 'synced' WHERE material_id = 3");
  // Reads interval, next review and sync status of one material as one JSON text, so the whole row
  // can be compared before and after.
  const auto untouched = [&](std::int64_t material) {
    return scalarText(*db,
                      "SELECT json_array(interval, next_review, sync_status) FROM "
                      "exercise_progress WHERE material_id = $1",
                      {material});
  };
  const std::string fresh = untouched(2);
  const std::string sound = untouched(3);
  // Only version 23 runs. Material 1 gets interval 36500 instead of 3000000, a review date again
  // and status pending, while materials 2 and 3 read exactly as before.
  EXPECT_EQ(runMigrations(*db, migrations(), 23), std::vector<std::int64_t>{23});
  EXPECT_EQ(scalarText(*db,
                       "SELECT json_array(interval, next_review, sync_status) FROM "
                       "exercise_progress WHERE material_id = 1"),
            "[36500,\"2126-02-05T10:00:00.000Z\",\"pending\"]");
  EXPECT_EQ(untouched(2), fresh);
  EXPECT_EQ(untouched(3), sound);
}

// A row that was reviewed but kept no review time is due after the upgrade, not "the earlier
// upgrade's time plus its interval"; rows with a real review time, and new ones, keep theirs.
// Answers already journaled take their answer time.
TEST(Migrations, ARowReviewedAtNoKnownTimeIsDue) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  // Stops after 25, so migration 26 runs alone below.
  runMigrations(*db, migrations(), 25);
  addProfileWithThreeMaterials(*db);
  // 1: reviewed at no known time, given a date six days on; 2: never reviewed; 3: sound.
  db->execute(
      "UPDATE exercise_progress SET interval = 6, repetitions = 2, state = 'learning', "
      "last_review = NULL, next_review = '2999-01-07T10:00:00.000Z', sync_status = 'synced' "
      "WHERE material_id = 1");
  db->execute(
      "UPDATE exercise_progress SET interval = 16, repetitions = 3, state = 'reviewing', "
      "last_review = '2026-03-01T10:00:00.000Z', next_review = '2999-03-17T10:00:00.000Z', "
      "sync_status = 'synced' WHERE material_id = 3");
  // Inserted with created_at only; the check at the end expects migration 26 to have copied it
  // into answered_at.
  db->execute(
      "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, "
      "session_id, created_at) VALUES ('e1', 'guest', 1, 4, 's', '2026-03-02T10:00:00.000Z')");
  const auto row = [&](std::int64_t material) {
    return scalarText(*db,
                      "SELECT json_array(interval, next_review, sync_status) FROM "
                      "exercise_progress WHERE material_id = $1",
                      {material});
  };
  const std::string fresh = row(2);
  const std::string sound = row(3);
  EXPECT_EQ(runMigrations(*db, migrations(), 26), std::vector<std::int64_t>{26});
  // Material 1 must now be due no later than the present and pending, instead of keeping its
  // far-future date.
  EXPECT_EQ(scalarInt(*db,
                      "SELECT julianday(next_review) <= julianday('now') AND sync_status = "
                      "'pending' FROM exercise_progress WHERE material_id = 1"),
            1);
  EXPECT_EQ(row(2), fresh);
  EXPECT_EQ(row(3), sound);
  EXPECT_EQ(scalarText(*db, "SELECT answered_at FROM practice_progress_events"),
            "2026-03-02T10:00:00.000Z");
}

// Steps made before answers were folded by their time stay as they are: the schedule they made
// is kept, and a late answer that reaches one is only marked as taken, since the schedule before
// it is not known. Steps made afterwards carry what a late answer needs.
TEST(Migrations, StepsMadeBeforeTheUpgradeKeepTheirSchedule) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  // Stops after 26, so 27 and 28 run together at the next call.
  runMigrations(*db, migrations(), 26);
  addProfileWithThreeMaterials(*db);
  db->execute(
      "UPDATE exercise_progress SET easiness = 2.5, interval = 6, repetitions = 2, state = "
      "'learning', last_review = '2026-01-01T08:00:00.000Z', next_review = "
      "'2026-01-07T08:00:00.000Z' WHERE material_id = 1");
  const auto event = [&](const char* id, int grade, const char* answeredAt) {
    db->execute(
        "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, "
        "session_id, answered_at) VALUES ($1, 'guest', 1, $2, 's', $3)",
        {std::string(id), std::int64_t(grade), std::string(answeredAt)});
  };
  // Grade 5, answered after material 1's last review, and journaled before the upgrade together
  // with the step below.
  event("e-late", 5, "2026-01-07T09:00:00.000Z");
  // A step with no review time or pass data, which is how a step made before the upgrade looks.
  db->execute(
      "INSERT INTO practice_progress_steps (session_id, account_marker, progress_id, due) VALUES "
      "('s', 'guest', 1, 1)");
  // Snapshot of material 1's six schedule columns as one JSON text, compared whole after each
  // change.
  const auto schedule = [&] {
    return scalarText(*db,
                      "SELECT json_array(easiness, interval, repetitions, state, last_review, "
                      "next_review) FROM exercise_progress WHERE material_id = 1");
  };
  const std::string stepped = schedule();
  EXPECT_EQ(runMigrations(*db, migrations()), (std::vector<std::int64_t>{27, 28}));
  EXPECT_EQ(schedule(), stepped);
  // An answer earlier than e-late reaches the old step after the upgrade. The check after the new
  // step expects the schedule unchanged.
  event("e-early", 0, "2026-01-07T08:59:00.000Z");
  // A step made after the upgrade carries its review time, the pass interval read from
  // practice_pass_intervals, and the dates to use after a pass and after a lapse.
  db->execute(
      "INSERT INTO practice_progress_steps (session_id, account_marker, progress_id, due, "
      "reviewed_at, pass_interval, review_after_pass, review_after_lapse) SELECT 's', 'guest', 1, "
      "1, '2026-01-07T10:00:00.000Z', pass_interval, '2026-01-20T00:00:00.000Z', "
      "'2026-01-08T00:00:00.000Z' FROM practice_pass_intervals WHERE progress_id = 1");
  EXPECT_EQ(schedule(), stepped);
  // Afterwards only one step row is left, and every journaled event names a step.
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_progress_steps"), 1);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_progress_events WHERE step_id IS NULL"),
            0);
}

TEST(Migrations, RecordsEachAppliedMigration) {
  TempDir dir;
  auto db = testing::openMigrated(dir);
  auto rows = db->select(
      "SELECT version, description, installed_on, success, checksum, execution_time_ms "
      "FROM _quorvo_migrations ORDER BY version");
  // Rows in version order line up index by index with migrations(), so exactly the listed versions
  // are recorded.
  ASSERT_EQ(rows.size(), migrations().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].integer("version"), migrations()[i].version);
    EXPECT_EQ(rows[i].text("description"), migrations()[i].description);
    // The stored checksum must equal migrationChecksum of the migration's SQL text, which is what
    // later refusals compare against.
    EXPECT_EQ(rows[i].text("checksum"), migrationChecksum(migrations()[i].sql));
    EXPECT_EQ(rows[i].integer("success"), 1);
    EXPECT_FALSE(rows[i].text("installed_on").empty());
    EXPECT_GE(rows[i].integer("execution_time_ms"), 0);
  }
  // Spot checks of two descriptions. The one at index 20 is the migration the refusal test below
  // names as version 21.
  EXPECT_EQ(rows[4].text("description"), "remove_punctuation_errors");
  EXPECT_EQ(rows[20].text("description"), "practice_mistake_capture_intents");
}

// Each way a stored database can disagree with the program is refused before
// anything is applied, and the refusal names the migration.
TEST(Migrations, RefusesDatabasesItCannotTrust) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* expected;
  };
  // Each tamper makes one recorded row disagree: a checksum with its first character replaced by
  // x, a version the list lacks, or a success flag of 0.
  const Case cases[] = {
      {"changed text",
       "UPDATE _quorvo_migrations SET checksum = 'x' || substr(checksum, 2) WHERE version = 7",
       "migration 7 (sync_meta) was changed after it was applied"},
      {"unknown version",
       "INSERT INTO _quorvo_migrations (version, description, success, checksum, "
       "execution_time_ms) VALUES (999, 'from_the_future', 1, '', 0)",
       "migration 999 (from_the_future) was applied but is unknown"},
      {"failed migration", "UPDATE _quorvo_migrations SET success = 0 WHERE version = 21",
       "migration 21 (practice_mistake_capture_intents) is recorded as failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = testing::openMigrated(dir);
    db->execute(c.tamper);
    // Reaching ADD_FAILURE means runMigrations accepted the tampered history.
    try {
      runMigrations(*db, migrations());
      ADD_FAILURE() << "expected a refusal";
    } catch (const MigrationError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(Migrations, ChangedMigrationTextIsRefused) {
  TempDir dir;
  auto db = testing::openMigrated(dir);
  std::vector<Migration> changed = migrations();
  // A single appended newline is enough to change the third migration's checksum, and the stored
  // one no longer matches it.
  const std::string edited = std::string(changed[2].sql) + "\n";
  changed[2].sql = edited;
  EXPECT_THROW(runMigrations(*db, changed), MigrationError);
}

// Held backend rows come over whole, naming no parent; a kept edit may be held too.
TEST(Migrations, HeldRowsKeepTheirPlaceAndGainTheirParent) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  // Stops after 27, so the held rows are written before migration 28 adds the parent columns.
  runMigrations(*db, migrations(), 27);
  db->execute(
      "INSERT INTO sync_held_rows (table_name, remote_id, state, reason, schema_version) VALUES "
      "('corrections', 'C1', 'waiting', '', 0), ('language_profiles', 'P1', 'unfit', 'level', "
      "27)");
  EXPECT_EQ(runMigrations(*db, migrations()), (std::vector<std::int64_t>{28}));
  // Both rows come through with every field unchanged, and with null parent_table and parent_id.
  EXPECT_EQ(scalarText(*db,
                       "SELECT json_group_array(json_array(table_name, remote_id, state, reason, "
                       "schema_version, parent_table, parent_id)) FROM (SELECT * FROM "
                       "sync_held_rows ORDER BY remote_id)"),
            R"([["corrections","C1","waiting","",0,null,null],)"
            R"(["language_profiles","P1","unfit","level",27,null,null]])");
  db->execute(
      "INSERT INTO sync_held_rows (table_name, remote_id, state, parent_table, parent_id) VALUES "
      "('corrections', 'C2', 'conflict', NULL, NULL), ('corrections', 'C3', 'waiting', "
      "'language_profiles', 'P9')");
  // State lost is refused, while waiting, unfit and conflict are all accepted above.
  EXPECT_THROW(db->execute("INSERT INTO sync_held_rows (table_name, remote_id, state) VALUES "
                           "('corrections', 'C4', 'lost')"),
               SqlError);
}

TEST(Migrations, FailingMigrationRollsBackAloneAndIsRetried) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  // Only the first two real migrations, plus a broken version 3 whose second statement names a
  // missing table.
  std::vector<Migration> list(migrations().begin(), migrations().begin() + 2);
  list.push_back(
      {3, "broken", "CREATE TABLE half_done (id INTEGER); INSERT INTO nowhere VALUES (1);"});
  try {
    runMigrations(*db, list);
    FAIL() << "expected the migration to fail";
  } catch (const MigrationError& e) {
    EXPECT_NE(std::string(e.what()).find("migration 3 (broken) failed: no such table: nowhere"),
              std::string::npos)
        << e.what();
  }
  // The highest recorded version stays 2, and the half_done table from the script's first
  // statement is gone. The failing migration was rolled back as one unit.
  EXPECT_EQ(scalarInt(*db, "SELECT MAX(version) FROM _quorvo_migrations"), 2);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'"), 0);
  // Nothing about the failure is stored, so a fixed program applies the rest.
  EXPECT_EQ(runMigrations(*db, migrations()).size(), migrations().size() - 2);
}

// Opens a fresh database in its own temp directory, migrated only up to the given version; finish
// applies all the rest.
struct SeededDatabase {
  TempDir dir;
  std::unique_ptr<Connection> db;
  explicit SeededDatabase(std::int64_t version) {
    db = Connection::open(dir.file("quorvo.db"));
    runMigrations(*db, migrations(), version);
  }
  void finish() { runMigrations(*db, migrations()); }
};

TEST(Migrations, RemovePunctuationErrorsKeepsRealOnes) {
  // Seeded at version 4, so the later cleanup runs over errors written in the older schema.
  SeededDatabase s(4);
  auto& db = *s.db;
  db.execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1')");
  db.execute(
      "INSERT INTO corrections (id, profile_id, original, corrected, perceived, confidence) "
      "VALUES (1, 1, 'a', 'b', '', 0.5)");
  // Errors 1 and 3 differ only in case and punctuation. Error 2 is a real spelling change and is
  // the only one left after finish.
  db.execute(
      "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, "
      "category, explanation) VALUES "
      "(1, 1, 'Home', 'home.', 'grammar', ''), (2, 1, 'hause', 'house', 'grammar', ''), "
      "(3, 1, 'Well;', 'well!?', 'style', '')");
  s.finish();
  EXPECT_EQ(scalarText(db, "SELECT group_concat(id) FROM correction_errors"), "2");
}

TEST(Migrations, NoOpCleanupKeepsRealPairsAndDropsEmptiedMaterial) {
  // Seeded at version 14, so the later no-op cleanup runs over these materials.
  SeededDatabase s(14);
  auto& db = *s.db;
  db.execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1')");
  // Material 1 mixes a pair differing only in case and spacing with a real pair, and material 2
  // holds only a case-only pair. Material 3 is not JSON, and material 4 is a JSON object rather
  // than an array.
  db.execute(
      "INSERT INTO exercise_materials (id, profile_id, source_type, source_id, pattern, "
      "sentences, sync_status) VALUES "
      "(1, 1, 'correction_error', 1, 'p', $1, 'synced'),"
      "(2, 1, 'correction_error', 2, 'p', $2, 'synced'),"
      "(3, 1, 'correction_error', 3, 'p', 'not json', 'synced'),"
      "(4, 1, 'correction_error', 4, 'p', $3, 'synced')",
      {std::string(R"([{"incorrect":" I  Go\thome ","correct":"i go   home"},)"
                   R"({"incorrect":"He go","correct":"He goes","translation":"x"}])"),
       std::string(R"([{"incorrect":"Yes.","correct":"yes."}])"),
       std::string(R"({"incorrect":"a","correct":"a"})")});
  db.execute(
      "INSERT INTO exercise_progress (profile_id, material_id) VALUES (1, 1), (1, 2), (1, 3)");
  s.finish();
  // The no-op pair is dropped, the real pair is kept with its translation, and the changed
  // material becomes pending.
  EXPECT_EQ(scalarText(db, "SELECT sentences FROM exercise_materials WHERE id = 1"),
            R"([{"incorrect":"He go","correct":"He goes","translation":"x"}])");
  EXPECT_EQ(scalarText(db, "SELECT sync_status FROM exercise_materials WHERE id = 1"), "pending");
  // Material 2 lost its only pair, so the material and its progress row are both deleted.
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM exercise_materials WHERE id = 2"), 0);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM exercise_progress WHERE material_id = 2"), 0);
  // Text that is not JSON, and a JSON object that is not an array, are left untouched and stay
  // synced.
  EXPECT_EQ(scalarText(db, "SELECT sentences || sync_status FROM exercise_materials WHERE id = 3"),
            "not jsonsynced");
  EXPECT_EQ(scalarText(db, "SELECT sync_status FROM exercise_materials WHERE id = 4"), "synced");
}

// The rebuilds of versions 12, 17 and 19 run with foreign keys enforced. They
// must keep every child row, every id and the id sequence, so an id freed by a
// delete before the upgrade is never handed out again.
TEST(Migrations, RebuildsKeepRowsIdsAndSequence) {
  SeededDatabase s(11);
  auto& db = *s.db;
  // Correction 3 and review 2 are deleted before the upgrade, so their ids were already handed out
  // by the sequence.
  db.executeScript(R"(
    INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1');
    INSERT INTO corrections (id, profile_id, original, corrected, perceived, confidence)
      VALUES (1, 1, 'a', 'b', '', 0.5), (2, 1, 'c', 'd', '', 0.9), (3, 1, 'e', 'f', '', 1);
    INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment,
      category, explanation) VALUES (1, 1, 'x', 'y', 'grammar', 'e1'), (2, 2, 'u', 'v', 'meaning', 'e2'),
      (3, 3, 'p', 'q', 'grammar', 'e3');
    INSERT INTO correction_suggestions (id, correction_id, text) VALUES (5, 1, 's1'), (6, 2, 's2');
    INSERT INTO exercise_materials (id, profile_id, source_type, source_id, pattern, sentences)
      VALUES (1, 1, 'correction_error', 1, 'p', '[]');
    INSERT INTO exercise_reviews (id, material_id, profile_id, exercise_type, prompt, user_answer,
      correct_answer, response_time_ms) VALUES (1, 1, 1, 'fix', 'p', 'u', 'c', 10),
      (2, 1, 1, 'fix', 'p', 'u', 'c', 10);
    DELETE FROM corrections WHERE id = 3;
    DELETE FROM exercise_reviews WHERE id = 2;
  )");
  s.finish();
  EXPECT_EQ(scalarText(db,
                       "SELECT group_concat(id || ':' || correction_id || ':' || explanation)"
                       " FROM correction_errors"),
            "1:1:e1,2:2:e2");
  // Suggestions 5 and 6 keep their ids and their parent corrections through the upgrade.
  EXPECT_EQ(scalarText(db,
                       "SELECT group_concat(id || ':' || correction_id) FROM "
                       "correction_suggestions"),
            "5:1,6:2");
  EXPECT_EQ(scalarText(db, "SELECT group_concat(id) FROM corrections"), "1,2");
  // After the upgrade both surviving corrections are pending.
  EXPECT_EQ(scalarText(db, "SELECT group_concat(sync_status) FROM corrections"), "pending,pending");
  EXPECT_EQ(scalarText(db, "SELECT group_concat(id) FROM exercise_reviews"), "1");

  // A new correction gets id 4, not 3, because the sequence still counts the row deleted before
  // the upgrade.
  db.execute(
      "INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
      "VALUES (1, 'g', 'h', '', NULL)");
  EXPECT_EQ(scalarInt(db, "SELECT MAX(id) FROM corrections"), 4);
  db.execute(
      "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
      "category, explanation) VALUES (1, 'a', 'b', 'punctuation', '')");
  EXPECT_EQ(scalarInt(db, "SELECT MAX(id) FROM correction_errors"), 4);
  // Review id 2 was freed by the earlier delete, yet the next review gets 3.
  db.execute(
      "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, "
      "user_answer, correct_answer, response_time_ms) VALUES (1, 1, 'word_card', 'p', 'u', "
      "'c', 1)");
  EXPECT_EQ(scalarInt(db, "SELECT MAX(id) FROM exercise_reviews"), 3);
  db.execute("INSERT INTO correction_suggestions (correction_id, text) VALUES (1, 's3')");
  // No suggestion was deleted, so the next id simply follows the highest, 6, to give 7.
  EXPECT_EQ(scalarInt(db, "SELECT MAX(id) FROM correction_suggestions"), 7);

  // The children still follow their parent.
  db.execute("DELETE FROM corrections WHERE id = 1");
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM correction_errors WHERE correction_id = 1"), 0);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM correction_suggestions WHERE correction_id = 1"),
            0);
  // An empty foreign_key_check means no row points at a missing parent after the rebuilds.
  EXPECT_TRUE(db.select("PRAGMA foreign_key_check").empty());
}

}  // namespace
}  // namespace quorvo::data
