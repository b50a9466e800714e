/*
 * Tests ProfileStore, which loads language profiles from the database, keeps an active id in
 * key-value storage and pushes each change to the tray, the chat-thread callbacks, observers and a
 * JSON listener. The fixture builds a store whose dependencies record every call, so each test can
 * check both the store's state and what it told the outside. Further tests call deleteProfile and
 * countProfileContent directly on a database seeded with rows for two profiles, checking that only
 * one profile's rows go and that a failure undoes the whole delete.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/data/profile_store.h"
#include "temp_database.h"

namespace quorvo::data {
namespace {

using testing::scalarInt;
using testing::TempDir;

class ProfileStoreTest : public ::testing::Test {
 protected:
  // The database is opened and migrated in the constructor, so every test starts with empty tables
  // and addRow can insert before makeStore is called.
  ProfileStoreTest() : db(testing::openMigrated(dir)) {}

  std::unique_ptr<ProfileStore> makeStore() {
    ProfileStore::Dependencies deps;
    // The store asks for the connection through this callback, so a test can swap in one that
    // throws, as FailedFirstLoad does.
    deps.database = [this] { return db; };
    deps.storage = storage;
    // Read at call time, so changing interfaceLanguage between calls changes what the store sees
    // next.
    deps.explanationLang = [this] { return interfaceLanguage; };
    deps.updateTrayProfiles = [this](const std::vector<TrayProfileEntry>& entries,
                                     std::optional<std::int64_t> active) {
      // The call is recorded before the optional throw, so a failing tray still counts in
      // trayCalls.
      trayCalls.emplace_back(entries, active);
      if (trayFails) throw std::runtime_error("tray gone");
    };
    deps.retainChatThreads = [this](const std::vector<std::int64_t>& ids) { retained = ids; };
    deps.selectChatThread = [this](std::optional<std::int64_t> id) { selected = id; };
    return std::make_unique<ProfileStore>(std::move(deps));
  }

  // Inserts a B1 profile behind the store's back with a chosen created_at, which load uses to
  // order profiles; returns the new row id.
  std::int64_t addRow(const std::string& lang, const std::string& created) {
    return db
        ->execute(
            "INSERT INTO language_profiles (lang_code, level, created_at) VALUES ($1, 'B1', "
            "$2)",
            {lang, created})
        .lastInsertId;
  }

  TempDir dir;
  std::shared_ptr<Connection> db;
  std::shared_ptr<InMemoryKeyValueStore> storage = std::make_shared<InMemoryKeyValueStore>();
  std::string interfaceLanguage = "en";
  bool trayFails = false;
  // Each entry is one tray update: the listed profiles and the active id sent with them.
  std::vector<std::pair<std::vector<TrayProfileEntry>, std::optional<std::int64_t>>> trayCalls;
  std::vector<std::int64_t> retained;
  std::optional<std::int64_t> selected;
};

TEST_F(ProfileStoreTest, LoadFallsBackFromAStaleStoredId) {
  // de and fr share a timestamp, so their order depends on insertion order; en is older and so
  // comes first.
  const auto de = addRow("de", "2024-01-01 10:00:00");
  const auto fr = addRow("fr", "2024-01-01 10:00:00");
  const auto en = addRow("en", "2023-12-31 09:00:00");
  // Id 99 names no row, so load must choose a fallback, here the oldest profile en, and write it
  // back to storage.
  storage->set(kActiveProfileKey, "99");
  auto store = makeStore();
  store->load();
  // Oldest first; same second in insertion order.
  std::vector<std::int64_t> order;
  for (const auto& p : store->profiles()) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{en, de, fr}));
  EXPECT_EQ(store->id(), en);
  EXPECT_EQ(storage->get(kActiveProfileKey), std::to_string(en));
  EXPECT_TRUE(store->ready());
  EXPECT_EQ(retained, order);
  EXPECT_EQ(selected, en);
  ASSERT_EQ(trayCalls.size(), 1u);
  // The tray entry carries id, language code and level, taken from the row inserted by addRow.
  EXPECT_EQ(trayCalls[0].first.front(), (TrayProfileEntry{en, "en", "B1"}));
  EXPECT_EQ(trayCalls[0].second, en);

  // A stored id that exists is honoured on the next load instead of the oldest profile.
  storage->set(kActiveProfileKey, std::to_string(fr));
  store->load();
  EXPECT_EQ(store->current()->langCode, "fr");
}

TEST_F(ProfileStoreTest, LoadWithoutProfilesKeepsStorageAndStillTellsTheTray) {
  storage->set(kActiveProfileKey, "5");
  // The store swallows the tray's exception: load still finishes ready and the tray call is still
  // recorded.
  trayFails = true;  // a failing tray only leaves its menu stale
  auto store = makeStore();
  store->load();
  EXPECT_EQ(store->id(), std::nullopt);
  // With no profiles the stored id is left untouched rather than cleared.
  EXPECT_EQ(storage->get(kActiveProfileKey), "5");
  EXPECT_TRUE(store->ready());
  ASSERT_EQ(trayCalls.size(), 1u);
  EXPECT_TRUE(trayCalls[0].first.empty());
  EXPECT_EQ(trayCalls[0].second, std::nullopt);
  EXPECT_EQ(store->toJson(), nlohmann::json::parse(R"({"profiles":[],"id":null,"ready":true})"));
}

TEST_F(ProfileStoreTest, FailedFirstLoadLeavesTheStoreNotReady) {
  ProfileStore::Dependencies deps;
  // Only the database dependency is set; load fails before any other callback would be needed.
  deps.database = []() -> std::shared_ptr<Connection> { throw SqlError(1, "disk I/O error"); };
  ProfileStore store(std::move(deps));
  EXPECT_THROW(store.load(), SqlError);
  EXPECT_FALSE(store.ready());
  // A failed load publishes nothing, so the version stays at its initial 0.
  EXPECT_EQ(store.version(), 0u);
}

TEST_F(ProfileStoreTest, AddSwitchEditAndPublish) {
  auto store = makeStore();
  std::vector<nlohmann::json> published;
  // Each publish carries the store name, a version and the full state; only the state is kept
  // here.
  store->setListener([&](const std::string& name, std::uint64_t, const nlohmann::json& state) {
    EXPECT_EQ(name, "profileStore");
    published.push_back(state);
  });
  store->load();
  const auto first = store->addProfile("en", "B1");
  store->switchProfile(first);
  // The explanation language is captured when a profile is added, so the second profile stores
  // "ru".
  interfaceLanguage = "ru";
  const auto second = store->addProfile("de", "A2");
  EXPECT_EQ(store->id(), first);  // adding does not switch
  EXPECT_EQ(store->profiles().back().explanationLang, "ru");
  // An unknown id leaves the active profile unchanged.
  store->switchProfile(9999);  // unknown: nothing happens
  EXPECT_EQ(store->id(), first);
  store->switchProfile(second);
  EXPECT_EQ(storage->get(kActiveProfileKey), std::to_string(second));
  EXPECT_EQ(selected, second);
  store->editProfile(second, "B2");
  EXPECT_EQ(store->current()->level, "B2");
  // llmProfile reports the interface language at call time ("en"), not the "ru" stored with the
  // profile.
  interfaceLanguage = "en";
  EXPECT_EQ(store->llmProfile()->explanationLang, "en");
  EXPECT_EQ(store->llmProfile()->langCode, "de");
  // An edit marks the row pending for sync with its new level.
  EXPECT_EQ(scalarInt(*db,
                      "SELECT COUNT(*) FROM language_profiles WHERE sync_status = "
                      "'pending' AND level = 'B2'"),
            1);
  // Six tray updates: load, add first, switch to first, add second, switch to second, edit; the
  // switch to 9999 sends none.
  EXPECT_EQ(trayCalls.size(), 6u);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), store->toJson());
  EXPECT_EQ(published.back()["id"], second);
}

// The chat decides from the retained list whether an answer can be saved: a
// profile added (in onboarding or Settings) must be in it at once.
TEST_F(ProfileStoreTest, EveryChangeOfTheListReachesTheChatThreads) {
  // Loading an empty table leaves the retained list empty; each add below must resend the whole
  // list.
  auto store = makeStore();
  store->load();
  EXPECT_TRUE(retained.empty());
  const auto first = store->addProfile("en", "B1");
  EXPECT_EQ(retained, (std::vector<std::int64_t>{first}));
  const auto second = store->addProfile("de", "A2");
  EXPECT_EQ(retained, (std::vector<std::int64_t>{first, second}));
  // Cleared so the check below shows that an edit also resends the full list.
  retained.clear();
  store->editProfile(second, "B2");
  EXPECT_EQ(retained, (std::vector<std::int64_t>{first, second}));
  store->removeProfile(first);
  EXPECT_EQ(retained, (std::vector<std::int64_t>{second}));
}

TEST_F(ProfileStoreTest, OnlyLearningLanguagesAndCefrLevelsAreStored) {
  auto store = makeStore();
  store->load();
  // "pt-PT" is accepted while bare "pt" below is refused, so codes are matched exactly and
  // case-sensitively ("EN" is refused too).
  const auto kept = store->addProfile("pt-PT", "C2");
  const auto callsBefore = trayCalls.size();
  struct Case {
    std::string langCode;
    std::string level;
    const char* error;
  } cases[] = {
      {std::string(10 * 1024 * 1024, 'x'), "B1", kNotALearningLanguage},
      {"pt", "B1", kNotALearningLanguage},
      {"EN", "B1", kNotALearningLanguage},
      {"", "B1", kNotALearningLanguage},
      {"en", "b1", kNotACefrLevel},
      {"en", "C3", kNotACefrLevel},
      {"en", std::string(1024 * 1024, 'B'), kNotACefrLevel},
  };
  for (const auto& c : cases) {
    try {
      store->addProfile(c.langCode, c.level);
      // Only the first 8 characters are printed, so a megabyte-long case cannot flood the output.
      ADD_FAILURE() << "added " << c.langCode.substr(0, 8) << " " << c.level.substr(0, 8);
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_THROW(store->editProfile(kept, "Z9"), std::invalid_argument);
  EXPECT_THROW(store->editProfile(kept, std::string(1024 * 1024, 'A')), std::invalid_argument);
  // After every refusal there is still one row with its original level, and no extra tray call was
  // made.
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM language_profiles"), 1);
  EXPECT_EQ(store->profiles().front().level, "C2");
  EXPECT_EQ(trayCalls.size(), callsBefore);
}

TEST_F(ProfileStoreTest, IdsWithoutAProfileAreRefusedAndChangeNothing) {
  const auto a = addRow("en", "2024-01-01 00:00:00");
  const auto b = addRow("de", "2024-01-02 00:00:00");
  auto store = makeStore();
  store->load();
  ASSERT_TRUE(store->switchProfile(b));
  const auto before = store->toJson();
  const auto version = store->version();
  const auto trayBefore = trayCalls.size();
  const auto rowsBefore = scalarInt(*db, "SELECT COUNT(*) FROM language_profiles");
  // Ids -1, 0 and 999 match no profile: switch returns false, while edit and remove throw
  // invalid_argument with noSuchProfileText's message.
  for (std::int64_t id : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{999}}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(store->switchProfile(id));
    for (auto& change : std::vector<std::function<void()>>{[&] { store->editProfile(id, "C1"); },
                                                           [&] { store->removeProfile(id); }}) {
      try {
        change();
        ADD_FAILURE() << "no error";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), noSuchProfileText(id));
      }
    }
  }
  EXPECT_EQ(noSuchProfileText(999), "no profile with id 999");
  // State, version, active id, stored key, tray calls and rows must all match the snapshot taken
  // before the refused calls.
  EXPECT_EQ(store->toJson(), before);
  EXPECT_EQ(store->version(), version);
  EXPECT_EQ(store->id(), b);
  EXPECT_EQ(storage->get(kActiveProfileKey), std::to_string(b));
  EXPECT_EQ(trayCalls.size(), trayBefore);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM language_profiles"), rowsBefore);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM language_profiles WHERE level = 'C1'"), 0);
  // A profile that another path removed since the last load is refused as well.
  db->execute("DELETE FROM language_profiles WHERE id = $1", {a});
  // Row a is still in the store's loaded list but no longer in the table, and the edit is still
  // refused.
  EXPECT_THROW(store->editProfile(a, "C1"), std::invalid_argument);
}

TEST_F(ProfileStoreTest, RemoveKeepsOrMovesTheActiveProfile) {
  auto store = makeStore();
  // The store is created before the rows, but load comes after, so it sees all three.
  const auto a = addRow("en", "2024-01-01 00:00:00");
  const auto b = addRow("de", "2024-01-02 00:00:00");
  const auto c = addRow("fr", "2024-01-03 00:00:00");
  store->load();
  store->switchProfile(b);
  // Removing an inactive profile keeps the active one.
  store->removeProfile(c);
  EXPECT_EQ(store->id(), b);
  // Removing the active b moves the active id to a, the only profile left, and writes it to
  // storage.
  store->removeProfile(b);
  EXPECT_EQ(store->id(), a);
  EXPECT_EQ(storage->get(kActiveProfileKey), std::to_string(a));
  EXPECT_EQ(retained, (std::vector<std::int64_t>{a}));
  try {
    // The last profile cannot be removed; the throw leaves its row in place.
    store->removeProfile(a);
    FAIL() << "the last profile was removed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot delete the last profile");
  }
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM language_profiles"), 1);
}

// Every table that refers to a profile, filled for two profiles (the review
// row comes from the attempt's commit).
void seedProfileData(Connection& db, std::int64_t profile, const std::string& tag) {
  // $1 is the profile id; $2 is the tag, used as event id, model name, remote id and attempt id so
  // that each profile's rows stay apart.
  const SqlValues v{profile, tag};
  db.execute(
      "INSERT INTO correction_ingest (profile_id, original, corrected, perceived, "
      "source_app, source_event_id, owner_marker, errors_json, suggestions_json) VALUES "
      "($1, 'o', 'c', '', 'ask-check', $2, 'guest', json_array(json_object('original', "
      "'a', 'fixed', 'b', 'category', 'grammar', 'explanation', 'e', 'remoteId', $2 || "
      "'-e')), json_array(json_object('text', 's', 'remoteId', $2 || '-s')))",
      v);
  db.execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang) VALUES ($1, $2, 'en', 't', 'en')",
      v);
  db.execute("INSERT INTO llm_requests (model, status, profile_id) VALUES ($2, 'success', $1)", v);
  db.execute(
      "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, "
      "pattern, sentences, kind, remote_id) VALUES ($1, 'vocabulary_gap', 1, 'p', '[]', "
      "'card', $2)",
      v);
  db.execute(
      "INSERT INTO exercise_source_quarantine (profile_id, source_type, source_id, "
      "expires_at) VALUES ($1, 'vocabulary_gap', 1, datetime('now', '+7 days'))",
      v);
  // INSERT … SELECT inserts a row only if an exercise_materials row with remote id $2 joins an
  // exercise_progress row; both are expected to follow from the ingest insert above, and with no
  // match this inserts nothing.
  db.execute(
      "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
      "exercise_key, material_id, progress_id, exercise_type, source_type, source_id, "
      "source_snapshot, exercise_snapshot, material_pattern, material_sentences, user_answer, "
      "response_time_ms) SELECT $2, 'guest', $1, 's', 'k', m.id, p.id, 'word_card', "
      "'vocabulary_gap', 1, '{}', '{\"prompt\":\"p\",\"correctAnswer\":\"c\"}', 'p', '[]', 'u', "
      "5 FROM exercise_materials m JOIN exercise_progress p ON p.material_id = m.id WHERE "
      "m.remote_id = $2",
      v);
  db.execute(
      "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) VALUES ($2, "
      "1, 5)",
      v);
  db.execute("INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES ($2, 5)", v);
}

// Work for a profile follows the store whatever changes it: every change tells the active
// profile, and a removal is told while the profile's rows are still there.
TEST_F(ProfileStoreTest, ObserversHearEveryActiveChangeAndARemovalBeforeItsRowsGo) {
  auto store = makeStore();
  const auto a = addRow("en", "2024-01-01 00:00:00");
  const auto b = addRow("de", "2024-01-02 00:00:00");
  std::vector<std::optional<std::int64_t>> told;
  std::vector<std::pair<std::int64_t, std::int64_t>> removals;  // id, its rows at that moment
  // load, the switch to b and the move back to a after removing b each notify, giving {a, b, a}.
  store->observeActive([&](std::optional<std::int64_t> active) { told.push_back(active); });
  store->observeRemoval([&](std::int64_t id) {
    // The removal callback counts b's row at call time; a count of 1 shows it runs before the row
    // is deleted.
    removals.emplace_back(
        id, scalarInt(*db, "SELECT COUNT(*) FROM language_profiles WHERE id = $1", {id}));
  });
  store->load();
  store->switchProfile(b);
  store->removeProfile(b);
  EXPECT_EQ(told, (std::vector<std::optional<std::int64_t>>{a, b, a}));
  EXPECT_EQ(removals, (std::vector<std::pair<std::int64_t, std::int64_t>>{{b, 1}}));
}

TEST_F(ProfileStoreTest, DeleteLeavesNoRowOfTheProfileBehind) {
  const auto keep = addRow("en", "2024-01-01 00:00:00");
  const auto gone = addRow("de", "2024-01-02 00:00:00");
  seedProfileData(*db, keep, "keep");
  seedProfileData(*db, gone, "gone");
  // A second vocabulary gap for gone, so its counts differ from keep's only in the middle field.
  db->execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang) VALUES ($1, 'second', 'en', 't', 'en')",
      {gone});
  // What the learner is told before confirming: the rows of that profile alone.
  EXPECT_EQ(countProfileContent(*db, gone), (ProfileContentCounts{1, 2, 1}));
  EXPECT_EQ(countProfileContent(*db, keep), (ProfileContentCounts{1, 1, 1}));
  // An id with no rows gives all-zero counts.
  EXPECT_EQ(countProfileContent(*db, 999), (ProfileContentCounts{}));
  deleteProfile(*db, gone);
  EXPECT_EQ(countProfileContent(*db, gone), (ProfileContentCounts{}));
  const char* perProfile[] = {
      "corrections",       "vocabulary_gaps",  "llm_requests",      "exercise_materials",
      "exercise_progress", "exercise_reviews", "practice_attempts", "exercise_source_quarantine",
      "language_profiles"};
  for (const char* table : perProfile) {
    SCOPED_TRACE(table);
    // language_profiles is keyed by id; every other table here refers to the profile through
    // profile_id.
    const std::string where = std::string(table) == "language_profiles" ? "id" : "profile_id";
    EXPECT_EQ(
        scalarInt(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + where + " = $1",
                  {gone}),
        0);
    EXPECT_EQ(
        scalarInt(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + where + " = $1",
                  {keep}),
        1);
  }
  // These child tables have no profile column; one row each means only keep's rows are left.
  for (const char* child :
       {"correction_errors", "correction_suggestions", "practice_attempt_commits",
        "practice_attempt_progress", "practice_progress_events"}) {
    SCOPED_TRACE(child);
    EXPECT_EQ(scalarInt(*db, std::string("SELECT COUNT(*) FROM ") + child), 1);
  }
  // An empty foreign_key_check shows no remaining row points at a deleted one.
  EXPECT_TRUE(db->select("PRAGMA foreign_key_check").empty());
}

TEST_F(ProfileStoreTest, DeleteIsAllOrNothing) {
  const auto keep = addRow("en", "2024-01-01 00:00:00");
  const auto gone = addRow("de", "2024-01-02 00:00:00");
  seedProfileData(*db, keep, "keep");
  seedProfileData(*db, gone, "gone");
  // A failure on the last child table must not leave the earlier deletes done.
  db->executeScript(
      "CREATE TEMP TRIGGER fail_llm BEFORE DELETE ON llm_requests BEGIN "
      "SELECT RAISE(ABORT, 'disk trouble'); END;");
  EXPECT_THROW(deleteProfile(*db, gone), SqlError);
  // Rows of tables deleted earlier are still present, so the partial deletes were rolled back.
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM corrections WHERE profile_id = $1", {gone}), 1);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_attempts WHERE profile_id = $1", {gone}),
            1);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM language_profiles"), 2);
}

}  // namespace
}  // namespace quorvo::data
