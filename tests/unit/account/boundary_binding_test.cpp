/*
 * Tests for the account boundary. They check how session changes move the process-wide boundary
 * token and notify windows, and how AccountSwitchGuard adopts, keeps, refuses, holds or wipes
 * local learning data when the signed-in account differs from the one the database is bound to.
 * They also cover the rules for claiming the write owner and the merging of duplicate language
 * profiles. BindingTest builds a migrated temporary database with one profile and a row in each
 * learning table, all marked synced, and records warning log lines. signIn updates both the user
 * the guard reads and the shared AccountEpoch holder. The guard is built lazily so a test can bind
 * the database first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/account/account_boundary.h"
#include "core/app/events.h"
#include "core/logs/log.h"
#include "unit/data/temp_database.h"

namespace quorvo::account {
namespace {

using data::testing::scalarInt;
using data::testing::scalarText;

// Warnings quote only the first eight characters of these ids, for example "aaaaaaaa".
constexpr const char* kUserA = "aaaaaaaa-1111-4111-8111-000000000001";
constexpr const char* kUserB = "bbbbbbbb-2222-4222-8222-000000000002";
constexpr const char* kUserC = "cccccccc-3333-4333-8333-000000000003";

// Keeps only Warn lines, stored as "target message". The mutex lets warnings() copy a consistent
// list while writes may arrive.
class RecordingSink : public logs::Sink {
 public:
  void write(logs::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex);
    if (level == logs::Level::Warn)
      lines.push_back(std::string(target) + " " + std::string(message));
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// When fail is set, emit throws before recording. This checks that a failing window does not stop
// the boundary from moving.
class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload,
            std::optional<std::string> label) override {
    if (fail) throw std::runtime_error("window gone");
    sent.push_back({std::string(event), payload, label});
  }
  struct Sent {
    std::string event;
    nlohmann::json payload;
    std::optional<std::string> label;
  };
  bool fail = false;
  std::vector<Sent> sent;
};

// A device database with one profile of learning data, all of it synced, and
// the account switch guard over it.
class BindingTest : public ::testing::Test {
 protected:
  // guard_ is dropped before db_ so the guard never outlives the connection it holds. Both resets
  // matter because AFailureMidwayChangesNothing calls TearDown and SetUp again inside one test.
  void SetUp() override {
    previousSink_ = logs::currentSink();
    logs::installSink(sink_);
    guard_.reset();
    db_.reset();
    dir_ = std::make_unique<data::testing::TempDir>();
    db_ = data::testing::openMigrated(*dir_);
    db_->executeScript(R"SQL(
      INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'de', 'B1');
      INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES (1, 1, 'a', 'b', 'c');
      INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation)
        VALUES (1, 'a', 'b', 'grammar', 'x');
      INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang)
        VALUES (1, 'Haus', 'de', 'house', 'en');
      INSERT INTO llm_requests (model, status, profile_id) VALUES ('m', 'success', 1);
    )SQL");
    // A fixed updated_at lets adoption tests check that the status changes to pending while the
    // times stay as they were.
    markAllSynced();
    db_->execute(
        "INSERT INTO sync_meta (key, value) VALUES ('last_sync_at', '2026-01-01T00:00:00Z')");
  }
  void TearDown() override {
    logs::installSink(previousSink_);
    // The boundary token is process-wide. Resetting it to no account with epoch 0 keeps one test's
    // token from leaking into the next.
    data::setBoundaryToken(std::nullopt, 0);
  }

  void markAllSynced() {
    for (const char* table :
         {"language_profiles", "corrections", "correction_errors", "vocabulary_gaps"}) {
      db_->execute(std::string("UPDATE ") + table +
                   " SET sync_status = 'synced', updated_at = '2020-05-05 10:00:00'");
    }
  }
  // Binds the database to `user` in both keys, as after a sync for that account; INSERT OR REPLACE
  // overwrites any earlier binding.
  void bindTo(const char* user) {
    db_->execute(
        "INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('synced_user_id', $1), "
        "('local_write_owner', $1)",
        {std::string(user)});
  }
  // The session changes to `user` (or signs out) as the auth store reports it.
  void signIn(std::optional<std::string> user) {
    current_ = user;
    syncAccountBoundary(holder_, user, &events_);
  }
  AccountSwitchGuard& guard() {
    // Built on first use so it sees whatever binding the test wrote before. The user is read
    // through the lambda, so later signIn calls reach an existing guard. onWipeHeld appends the
    // row count each time a wipe is held back.
    if (!guard_) {
      AccountSwitchGuard::Options o;
      o.db = db_;
      o.holder = &holder_;
      o.getCurrentUserId = [this] { return current_; };
      o.onWipeHeld = [this](std::int64_t n) { held_.push_back(n); };
      guard_ = std::make_unique<AccountSwitchGuard>(o);
    }
    return *guard_;
  }
  std::int64_t count(const std::string& table) {
    return scalarInt(*db_, "SELECT COUNT(*) FROM " + table);
  }
  std::optional<std::string> meta(const std::string& key) {
    auto rows = db_->select("SELECT value FROM sync_meta WHERE key = $1", {key});
    if (rows.empty()) return std::nullopt;
    return rows.front().text("value");
  }
  std::int64_t learningRows() {
    return count("language_profiles") + count("corrections") + count("correction_errors") +
           count("vocabulary_gaps") + count("llm_requests");
  }
  std::vector<nlohmann::json> mismatchWarnings() {
    std::vector<nlohmann::json> out;
    // The recorder stores "target message", so this prefix selects warnings with target "sync" and
    // parses the JSON after it.
    const std::string prefix = "sync [sync] synced_user_id mismatch ";
    for (const auto& line : sink_->warnings()) {
      if (line.rfind(prefix, 0) == 0)
        out.push_back(nlohmann::json::parse(line.substr(prefix.size())));
    }
    return out;
  }
  bool guestMayWrite() {
    // The row is inserted only if writeOwnerGuard lets "guest" write, so rowsAffected == 1 means
    // guests may write.
    return db_->execute("INSERT INTO llm_requests (model, status) SELECT 'm', 'success' WHERE " +
                            data::writeOwnerGuard("$1"),
                        {std::string("guest")})
               .rowsAffected == 1;
  }

  std::unique_ptr<data::testing::TempDir> dir_;
  std::shared_ptr<data::Connection> db_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<logs::Sink> previousSink_;
  RecordingEvents events_;
  AccountEpoch holder_;
  std::optional<std::string> current_;
  std::vector<std::int64_t> held_;
  std::unique_ptr<AccountSwitchGuard> guard_;
};

TEST_F(BindingTest, SessionChangesMoveTheTokenAndTellTheWindows) {
  // Epochs count real changes only: A gives 1, a repeat of A changes nothing, signing out gives 2.
  // Each change emits one "chat-account-reset" with no label, and B still gets epoch 3 after emit
  // throws.
  signIn(kUserA);
  EXPECT_EQ(data::currentBoundaryToken(), (data::BoundaryToken{kUserA, 1}));
  signIn(kUserA);  // the same account: nothing changes
  signIn(std::nullopt);
  EXPECT_EQ(data::currentBoundaryToken(), (data::BoundaryToken{std::nullopt, 2}));
  ASSERT_EQ(events_.sent.size(), 2u);
  EXPECT_EQ(events_.sent[0].event, "chat-account-reset");
  EXPECT_EQ(events_.sent[0].payload, (nlohmann::json{{"accountEpoch", 1}}));
  EXPECT_EQ(events_.sent[0].label, std::nullopt);
  EXPECT_EQ(events_.sent[1].payload, (nlohmann::json{{"accountEpoch", 2}}));

  events_.fail = true;
  EXPECT_NO_THROW(signIn(kUserB));
  EXPECT_EQ(data::currentBoundaryToken(), (data::BoundaryToken{kUserB, 3}));
}

// A store that starts following after the session was restored (the start-up
// order is not fixed) still ends on the account; each follower hears a change
// only once the write boundary has moved with it.
TEST_F(BindingTest, FollowersEndOnTheCurrentAccountWhenEverTheyStart) {
  // The follower registered after A is told the current state at once as {A, 1}. The repeated A
  // tells it nothing. At every call the global token already equals the snapshot it receives.
  signIn(kUserA);
  std::vector<std::pair<std::optional<std::string>, std::int64_t>> told;
  std::vector<data::BoundaryToken> tokens;
  holder_.follow([&](const AccountEpoch::Snapshot& now) {
    told.emplace_back(now.accountId, now.accountEpoch);
    tokens.push_back(data::currentBoundaryToken());
  });
  signIn(kUserA);
  signIn(kUserB);
  signIn(std::nullopt);
  using Told = std::pair<std::optional<std::string>, std::int64_t>;
  EXPECT_EQ(told, (std::vector<Told>{{kUserA, 1}, {kUserB, 2}, {std::nullopt, 3}}));
  EXPECT_EQ(tokens,
            (std::vector<data::BoundaryToken>{{kUserA, 1}, {kUserB, 2}, {std::nullopt, 3}}));
}

TEST_F(BindingTest, FirstSignInAdoptsGuestDataKeepingItsTimes) {
  // Signing in to an unbound database adopts the guest data. Every row becomes pending with its
  // times kept, last_sync_at is removed, both binding keys name A, and one "adopt" warning is
  // logged from null to A.
  signIn(kUserA);
  EXPECT_TRUE(guard().prepareLocalDataAccess());

  EXPECT_EQ(learningRows(), 5);  // nothing deleted
  for (const char* table :
       {"language_profiles", "corrections", "correction_errors", "vocabulary_gaps"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalarInt(*db_, std::string("SELECT COUNT(*) FROM ") + table +
                                  " WHERE sync_status != 'pending'"),
              0);
    EXPECT_EQ(scalarText(*db_, std::string("SELECT updated_at FROM ") + table),
              "2020-05-05 10:00:00");
  }
  EXPECT_EQ(meta("last_sync_at"), std::nullopt);
  EXPECT_EQ(meta("synced_user_id"), kUserA);
  EXPECT_EQ(meta("local_write_owner"), kUserA);
  EXPECT_EQ(
      mismatchWarnings(),
      (std::vector<nlohmann::json>{{{"from", nullptr}, {"to", "aaaaaaaa"}, {"action", "adopt"}}}));

  // The same account again: no warning, the rows stay as the pass left them.
  markAllSynced();
  // The database is already bound to A, so this pass logs nothing and leaves the re-synced rows
  // synced.
  EXPECT_TRUE(guard().prepareLocalDataAccess());
  EXPECT_EQ(mismatchWarnings().size(), 1u);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM corrections WHERE sync_status = 'synced'"), 1);
}

TEST_F(BindingTest, SignedOutTheBoundDataIsNotForGuests) {
  // An unbound database is open to guests. Once bound to A and signed out, access is refused and
  // the guest write guard blocks inserts, while the binding and the warnings stay untouched.
  EXPECT_TRUE(guard().prepareLocalDataAccess());  // unbound guest
  EXPECT_EQ(meta("synced_user_id"), std::nullopt);

  bindTo(kUserA);
  EXPECT_FALSE(guard().prepareLocalDataAccess());
  EXPECT_FALSE(guestMayWrite());
  EXPECT_EQ(meta("synced_user_id"), kUserA);
  EXPECT_TRUE(mismatchWarnings().empty());
}

TEST_F(BindingTest, AnotherAccountGetsAWipedDatabase) {
  bindTo(kUserA);
  // Nothing of A's is unsent, so B gets the wipe without being asked. All five learning rows and
  // last_sync_at go, leaving only the two binding keys, and no wipe is held.
  signIn(kUserB);
  EXPECT_TRUE(guard().prepareLocalDataAccess());

  EXPECT_EQ(learningRows(), 0);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM sync_meta"), 2);
  EXPECT_EQ(meta("synced_user_id"), kUserB);
  EXPECT_EQ(meta("local_write_owner"), kUserB);
  EXPECT_EQ(mismatchWarnings(),
            (std::vector<nlohmann::json>{
                {{"from", "aaaaaaaa"}, {"to", "bbbbbbbb"}, {"action", "wipe"}}}));
  EXPECT_TRUE(held_.empty());
}

TEST_F(BindingTest, UnsentRowsOfTheFormerAccountWaitForConfirmation) {
  bindTo(kUserA);
  db_->execute("UPDATE corrections SET sync_status = 'pending'");
  // Refused by the backend for good: held on this device alone all the same,
  // once, and so is a refused version whose row the backend's copy replaced.
  db_->execute("UPDATE vocabulary_gaps SET sync_status = 'rejected'");
  db_->execute(
      "INSERT INTO sync_refused_rows (table_name, row_id, row_json) SELECT 'vocabulary_gaps', id, "
      "'{}' FROM vocabulary_gaps UNION ALL SELECT 'language_profiles', id, '{}' FROM "
      "language_profiles");
  // Held count 3: one pending correction, one rejected vocabulary gap (its refused copy is the
  // same row and counts once), and one refused language_profiles row.
  signIn(kUserB);

  // The wipe is held rather than done: nothing is deleted, the database stays bound to A, and
  // onWipeHeld receives 3.
  EXPECT_FALSE(guard().prepareLocalDataAccess());
  EXPECT_EQ(held_, std::vector<std::int64_t>{3});
  EXPECT_EQ(guard().heldWipe(), 3);
  EXPECT_EQ(learningRows(), 5);
  EXPECT_EQ(meta("synced_user_id"), kUserA);
  EXPECT_EQ(meta("local_write_owner"), kUserA);

  // Signed out instead: nothing is held any more, and signing in again asks again.
  signIn(std::nullopt);
  // Signing out drops the held wipe; signing in as B again holds it again and reports 3 a second
  // time.
  EXPECT_FALSE(guard().prepareLocalDataAccess());
  EXPECT_EQ(guard().heldWipe(), std::nullopt);
  signIn(kUserB);
  EXPECT_FALSE(guard().prepareLocalDataAccess());
  EXPECT_EQ(held_, (std::vector<std::int64_t>{3, 3}));

  // The session moved on before the user answered: the confirmation was for
  // another account and wipes nothing.
  signIn(kUserC);
  // The held wipe was for B but the session is now C. The confirmation is refused, and the check
  // holds the wipe again for C, which reports 3 once more.
  EXPECT_FALSE(guard().confirmWipe());
  EXPECT_EQ(learningRows(), 5);
  EXPECT_EQ(held_, (std::vector<std::int64_t>{3, 3, 3}));

  // Now the held wipe matches C, so confirming deletes all learning rows and the refused copies,
  // and binds both keys to C.
  EXPECT_TRUE(guard().confirmWipe());
  EXPECT_EQ(learningRows(), 0);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM sync_refused_rows"), 0);
  EXPECT_EQ(meta("synced_user_id"), kUserC);
  EXPECT_EQ(meta("local_write_owner"), kUserC);
  EXPECT_EQ(guard().heldWipe(), std::nullopt);
}

TEST_F(BindingTest, AFailureMidwayChangesNothing) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: unbound
    const char* failingTrigger;
  };
  // One case fails during the wipe of a bound database, the other while adoption marks rows
  // pending; the trigger aborts the statement.
  const Case cases[] = {
      {"wipe", kUserA, "BEFORE DELETE ON corrections"},
      {"adopt", nullptr, "BEFORE UPDATE OF sync_status ON vocabulary_gaps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // holder_ is a fixture member that SetUp does not rebuild. Resetting it to no account makes
    // signIn(kUserB) a real change in every iteration.
    holder_.setAccount(std::nullopt);
    if (c.stored) bindTo(c.stored);
    db_->executeScript(std::string("CREATE TEMP TRIGGER fail_midway ") + c.failingTrigger +
                       " BEGIN SELECT RAISE(ABORT, 'disk gone'); END;");
    signIn(kUserB);
    EXPECT_THROW(guard().prepareLocalDataAccess(), data::SqlError);

    // The whole pass rolls back as one: rows, their synced status, last_sync_at and both binding
    // keys keep their earlier values.
    EXPECT_EQ(learningRows(), 5);
    EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM corrections WHERE sync_status = 'synced'"), 1);
    EXPECT_EQ(meta("last_sync_at"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(meta("synced_user_id"),
              c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
    EXPECT_EQ(meta("local_write_owner"),
              c.stored ? std::optional<std::string>(c.stored) : std::nullopt);

    // The next call starts over and completes.
    db_->executeScript("DROP TRIGGER temp.fail_midway;");
    EXPECT_TRUE(guard().prepareLocalDataAccess());
    EXPECT_EQ(meta("synced_user_id"), kUserB);
    EXPECT_EQ(meta("local_write_owner"), kUserB);
  }
}

TEST_F(BindingTest, ABlockedOwnerIsReplacedOnlyByItsOwnClaim) {
  const std::string blockedB = std::string("blocked:") + kUserB;
  struct Case {
    std::optional<std::string> stored;  // absent: no owner row
    std::string claimant;
    std::string expected;
  };
  // Rules: with no owner row, or a plain owner for another account, the claimant takes over. A
  // "blocked:" owner is kept unless the claimant is the very account after the prefix.
  const Case cases[] = {
      {std::nullopt, kUserA, kUserA},
      {kUserB, kUserA, kUserA},
      {"blocked:guest", kUserA, "blocked:guest"},
      {blockedB, kUserA, blockedB},
      {blockedB, kUserB, kUserB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)") + " / " + c.claimant);
    db_->execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
    if (c.stored) {
      db_->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', $1)",
                   {*c.stored});
    }
    claimWriteOwner(*db_, data::BoundaryToken{c.claimant, 4});
    EXPECT_EQ(meta("local_write_owner"), c.expected);
  }

  // Through the guard: A finds its own binding, yet B's block keeps A from writing.
  bindTo(kUserA);
  db_->execute("UPDATE sync_meta SET value = $1 WHERE key = 'local_write_owner'", {blockedB});
  signIn(kUserA);
  EXPECT_TRUE(guard().prepareLocalDataAccess());
  EXPECT_EQ(meta("local_write_owner"), blockedB);
  EXPECT_TRUE(mismatchWarnings().empty());
}

TEST_F(BindingTest, DuplicateProfilesMergeIntoTheLowestId) {
  // Profiles 3 and 7 share lang_code 'es', and profile 7 has a child row in every table that
  // refers to a profile.
  db_->executeScript(R"SQL(
    INSERT INTO language_profiles (id, lang_code, level) VALUES (3, 'es', 'A2'), (7, 'es', 'B1');
    INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES (70, 7, 'x', 'y', 'z');
    INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation)
      VALUES (70, 'x', 'y', 'grammar', 'e');
    INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang)
      VALUES (7, 'casa', 'es', 'house', 'en');
    INSERT INTO exercise_materials (id, profile_id, source_type, source_id, pattern, sentences)
      VALUES (71, 7, 'correction_error', 70, 'p', '[]');
    INSERT INTO exercise_progress (profile_id, material_id) VALUES (7, 71);
    INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer,
      correct_answer, response_time_ms) VALUES (71, 7, 'fix', 'p', 'u', 'c', 10);
    INSERT INTO llm_requests (model, status, profile_id) VALUES ('m', 'success', 7);
    UPDATE corrections SET sync_status = 'synced';
  )SQL");
  const char* children[] = {"corrections", "vocabulary_gaps", "exercise_materials",
                            "exercise_progress", "exercise_reviews"};

  // A failing delete at the end leaves every row where it was.
  db_->executeScript(
      "CREATE TEMP TRIGGER fail_merge BEFORE DELETE ON language_profiles BEGIN SELECT "
      "RAISE(ABORT, 'disk gone'); END;");
  // The trigger fires on the final delete of profile 7. Children still pointing at 7 show that the
  // moves made before it were undone too.
  EXPECT_THROW(mergeDuplicateProfiles(*db_), data::SqlError);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM corrections WHERE profile_id = 7"), 1);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM llm_requests WHERE profile_id = 7"), 1);
  EXPECT_EQ(count("language_profiles"), 3);
  db_->executeScript("DROP TRIGGER temp.fail_merge;");

  // Returns the number of profiles removed. The merge keeps id 3, moves every child to it marked
  // pending, moves llm_requests along, and leaves correction_errors attached through
  // correction_id. The second call finds no duplicates and returns 0.
  EXPECT_EQ(mergeDuplicateProfiles(*db_), 1);
  EXPECT_EQ(
      scalarText(*db_,
                 "SELECT group_concat(id) FROM (SELECT id FROM language_profiles ORDER BY id)"),
      "1,3");
  for (const char* table : children) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalarInt(*db_, std::string("SELECT COUNT(*) FROM ") + table +
                                  " WHERE profile_id = 3 AND sync_status = 'pending'"),
              1);
  }
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM llm_requests WHERE profile_id = 3"), 1);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM correction_errors WHERE correction_id = 70"), 1);
  EXPECT_EQ(scalarInt(*db_, "SELECT COUNT(*) FROM corrections WHERE profile_id = 1"), 1);
  EXPECT_EQ(mergeDuplicateProfiles(*db_), 0);
}

TEST_F(BindingTest, EveryDeviceKeepsTheSameSurvivorOfDuplicateProfiles) {
  struct Case {
    const char* name;
    // Each case inserts three rows for "it" beside the lone 'de' profile from SetUp.
    const char* rows;  // (id, remote_id, created_at) of three "it" profiles
    std::int64_t survivor;
    // The losers' backend ids, listed for deletion on the backend.
    const char* removals;
  };
  // Rows that have a backend id win by the earliest created_at, with different time formats
  // compared as instants. Ties go to the lowest remote_id; for example 'R-a' beats 'R-b' and 'R-c'
  // at one instant, so id 5 survives and R-b,R-c are listed. With no backend id, where NULL and ''
  // count alike, the lowest local id wins and nothing is listed. A loser without a backend id,
  // like row 9, is not listed.
  const std::vector<Case> cases = {
      {"the oldest backend row, whatever its local id",
       "(2, 'R-new', '2026-02-01T00:00:00.000Z'), (5, 'R-old', '2025-01-01 10:00:00'), "
       "(9, NULL, '2024-01-01 00:00:00')",
       5, "R-new"},
      {"the backend id decides between rows of one time",
       "(2, 'R-b', '2025-01-01T10:00:00.000Z'), (5, 'R-a', '2025-01-01 10:00:00'), "
       "(9, 'R-c', '2025-01-01T10:00:00.000Z')",
       5, "R-b,R-c"},
      {"the lowest local id when none was sent",
       "(4, NULL, '2025'), (6, '', '2024'), (8, NULL, '')", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's "it" rows and removal list so each case starts alone.
    db_->executeScript(
        "DELETE FROM language_profiles WHERE lang_code = 'it'; DELETE FROM sync_remote_removals;");
    db_->executeScript(
        std::string("INSERT INTO language_profiles (id, remote_id, created_at, lang_code, level) "
                    "SELECT column1, column2, column3, 'it', 'B1' FROM (VALUES ") +
        c.rows + ");");
    // Three duplicates leave two losers; the 'de' profile has no duplicate and is not counted.
    EXPECT_EQ(mergeDuplicateProfiles(*db_), 2);
    EXPECT_EQ(scalarInt(*db_, "SELECT id FROM language_profiles WHERE lang_code = 'it'"),
              c.survivor);
    EXPECT_EQ(scalarText(*db_,
                         "SELECT COALESCE(group_concat(remote_id), '') FROM (SELECT remote_id FROM "
                         "sync_remote_removals WHERE table_name = 'language_profiles' ORDER BY "
                         "remote_id)"),
              c.removals);
  }
}

}  // namespace
}  // namespace quorvo::account
