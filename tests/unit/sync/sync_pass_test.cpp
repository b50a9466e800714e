/*
 * Runs runSyncPass end to end against an in-memory backend. Each World holds a migrated temporary
 * database, a MemoryRemote and the pass options, with helpers that insert local rows, mark rows as
 * already synced and read back their sync state. A pass pushes pending local rows in pages and
 * pulls backend rows by a keyset cursor of updated_at then id. Rows whose parent has not yet
 * arrived are held and looked for again by id. Scripted remotes feed hostile, endless, deeply
 * nested or timing-out traffic, and the tests check the SyncStats counters, stored cursors, held
 * rows, and which failures end a pass versus skip a single row.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/llm/http/http_transport.h"
#include "core/logs/log.h"
#include "core/sync/conversions.h"
#include "core/sync/pass_internal.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "unit/data/temp_database.h"
#include "unit/sync/memory_remote.h"

namespace quorvo::sync {
namespace {

using data::testing::scalarInt;
using data::testing::scalarText;
using nlohmann::json;

// Keeps only the message text of each log line, under a mutex so that concurrent writes cannot
// interleave.
class CapturingSink : public logs::Sink {
 public:
  void write(logs::Level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// One device's database and the backend it syncs with.
struct World {
  // Declared before db: members are initialised in declaration order, and openMigrated needs the
  // directory to exist first.
  data::testing::TempDir dir;
  std::unique_ptr<data::Connection> db = data::testing::openMigrated(dir);
  testing::MemoryRemote remote;
  // Default options, unless a test changes them before calling pass().
  PassOptions options;

  SyncStats pass() { return runSyncPass(*db, remote, options); }

  // Returns the new row's local id, which later helpers take as a foreign key.
  std::int64_t insert(const std::string& sql, const data::SqlValues& values = {}) {
    return db->execute(sql, values).lastInsertId;
  }
  std::int64_t profile(const std::string& lang) {
    return insert(
        "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, 'B1', "
        "'en')",
        {lang});
  }
  std::int64_t correction(std::int64_t profileId, const std::string& original) {
    return insert(
        "INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
        "VALUES ($1, $2, 'fixed', 'meant', 0.5)",
        {profileId, original});
  }
  std::int64_t error(std::int64_t correctionId) {
    return insert(
        "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
        "category, explanation) VALUES ($1, 'a', 'b', 'grammar', 'why')",
        {correctionId});
  }
  // sentences defaults to a one-element JSON array; a test passes text that is not JSON to make
  // the row unsendable.
  std::int64_t material(std::int64_t profileId, const std::string& type, std::int64_t source,
                        const std::string& sentences = R"(["Ich bin da."])") {
    return insert(
        "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
        "VALUES ($1, $2, $3, 'p', $4)",
        {profileId, type, source, sentences});
  }
  // A local row that came from the backend earlier.
  void markSynced(const std::string& table, std::int64_t id, const std::string& remoteId,
                  const std::string& updatedAt) {
    // Sets remote_id, the synced status and updated_at together, which is the state a row has
    // after coming from the backend.
    db->execute("UPDATE " + table +
                    " SET remote_id = $1, sync_status = 'synced', updated_at = $2 WHERE id = $3",
                {remoteId, updatedAt, id});
  }
  std::string status(const std::string& table, std::int64_t id) {
    return scalarText(*db, "SELECT sync_status FROM " + table + " WHERE id = $1", {id});
  }
  std::string remoteId(const std::string& table, std::int64_t id) {
    // COALESCE turns a null remote_id into "", so tests compare against an empty string for rows
    // never sent.
    return scalarText(*db, "SELECT COALESCE(remote_id, '') FROM " + table + " WHERE id = $1", {id});
  }
  std::int64_t count(const std::string& sql) { return scalarInt(*db, sql); }
  std::size_t posts(const std::string& table) {
    std::size_t n = 0;
    // Counts POST requests to the table, which is the number of upload batches, not rows.
    for (const auto& r : remote.requests) n += r.method == "POST" && r.query.table == table;
    return n;
  }
  bool metaKeyExists(const std::string& key) {
    return count("SELECT COUNT(*) FROM sync_meta WHERE key = '" + key + "'") > 0;
  }
  // A backend profile "de" with its local copy, for rows that hang off it.
  std::int64_t syncedProfile() {
    // Puts backend profile P1 in place and marks the local "de" copy synced with the same instant
    // written in Z form, so the pass finds nothing newer on either side.
    remote.put("language_profiles", {{"id", "P1"},
                                     {"lang_code", "de"},
                                     {"level", "B1"},
                                     {"explanation_lang", "en"},
                                     {"created_at", "2026-01-01T00:00:00+00:00"},
                                     {"updated_at", "2026-01-01T00:00:00+00:00"}});
    auto id = profile("de");
    markSynced("language_profiles", id, "P1", "2026-01-01T00:00:00.000Z");
    return id;
  }
};

// A backend error row whose correction this device never gets: it waits for its parent.
void putOrphanError(World& w, const std::string& id,
                    const std::string& updatedAt = "2026-03-01T10:00:00+00:00") {
  // correction_id names C-missing, which no test creates, so the pass holds this row as waiting
  // for its parent.
  w.remote.put("correction_errors", {{"id", id},
                                     {"correction_id", "C-missing"},
                                     {"original_fragment", "a"},
                                     {"fixed_fragment", "b"},
                                     {"category", "grammar"},
                                     {"explanation", "x"},
                                     {"pattern_key", nullptr},
                                     {"updated_at", updatedAt}});
}

// profile defaults to P1, the backend id syncedProfile creates; each test picks the id, time and
// original text.
json backendCorrection(const std::string& id, const std::string& updatedAt,
                       const std::string& original, const std::string& profile = "P1") {
  return {{"id", id},
          {"profile_id", profile},
          {"original", original},
          {"corrected", "c"},
          {"perceived", "p"},
          {"confidence", 0.5},
          {"source_app", nullptr},
          {"source_event_id", nullptr},
          {"created_at", "2026-01-01T00:00:00+00:00"},
          {"updated_at", updatedAt}};
}

TEST(SyncPass, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(World&)> run;
  };
  // Each case gets its own World from the loop below, so no state carries from one case to the
  // next.
  const std::vector<Case> cases = {
      {"a new profile whose language the backend has takes the oldest such row",
       [](World& w) {
         w.remote.put("language_profiles", {{"id", "P-new"},
                                            {"lang_code", "de"},
                                            {"created_at", "2026-02-01T00:00:00+00:00"},
                                            {"updated_at", "2026-02-01T00:00:00+00:00"}});
         w.remote.put("language_profiles", {{"id", "P-old"},
                                            {"lang_code", "de"},
                                            {"created_at", "2025-02-01T00:00:00+00:00"},
                                            {"updated_at", "2026-03-01T00:00:00+00:00"}});
         // P-old is older by created_at but newer by updated_at, so linking to it shows the match
         // goes by creation time. The local level B1 is then pushed onto P-old as one push,
         // without adding a third profile.
         auto id = w.profile("de");
         auto stats = w.pass();
         EXPECT_EQ(w.remoteId("language_profiles", id), "P-old");
         EXPECT_EQ(w.remote.rows("language_profiles").size(), 2u);
         EXPECT_EQ(w.remote.row("language_profiles", "P-old")["level"], "B1");
         EXPECT_EQ(stats.pushed, 1);
       }},
      {"a child whose parent could not be sent waits and goes with a later pass",
       [](World& w) {
         // Refusing the xx profile keeps it from being sent. Its correction and that correction's
         // error then cannot go either, giving three skipped. All three go once the refusal is
         // lifted.
         w.remote.refuse = [](const std::string& table, const json& row) {
           return table == "language_profiles" && row["lang_code"] == "xx";
         };
         auto p = w.profile("xx");
         auto c = w.correction(p, "Ich bin gegangen");
         auto e = w.error(c);
         auto first = w.pass();
         EXPECT_EQ(first.skipped, 3);
         EXPECT_EQ(w.status("correction_errors", e), "pending");
         EXPECT_EQ(w.remoteId("corrections", c), "");
         w.remote.refuse = nullptr;
         auto second = w.pass();
         EXPECT_EQ(second.pushed, 3);
         // The pushed error's correction_id on the backend must be the correction's remote id, not
         // its local id.
         EXPECT_EQ(
             w.remote.row("correction_errors", w.remoteId("correction_errors", e))["correction_id"],
             w.remoteId("corrections", c));
       }},
      {"a material whose source is gone is orphaned and never sent",
       [](World& w) {
         auto p = w.syncedProfile();
         // source_id 999 names no local row, so the material is orphaned: it is marked synced
         // locally and never posted.
         auto m = w.material(p, "correction_error", 999);
         auto stats = w.pass();
         EXPECT_EQ(stats.orphaned, 1);
         EXPECT_EQ(w.status("exercise_materials", m), "synced");
         EXPECT_TRUE(w.remote.rows("exercise_materials").empty());
         EXPECT_EQ(w.posts("exercise_materials"), 0u);
       }},
      {"a backend material of an unknown source type is skipped",
       [](World& w) {
         w.syncedProfile();
         // source_type "correction" is not a source type the pass stores, so the row is skipped
         // and nothing lands locally.
         w.remote.put("exercise_materials", {{"id", "M1"},
                                             {"profile_id", "P1"},
                                             {"source_type", "correction"},
                                             {"source_id", "X"},
                                             {"pattern", "p"},
                                             {"sentences", json::array()},
                                             {"kind", "sentence"},
                                             {"updated_at", "2026-01-02T00:00:00+00:00"}});
         auto stats = w.pass();
         EXPECT_EQ(stats.skipped, 2);  // and the profile this device already holds
         EXPECT_EQ(stats.pulled, 0);
         EXPECT_EQ(w.count("SELECT COUNT(*) FROM exercise_materials"), 0);
       }},
      {"an equal time keeps the local row, one a millisecond newer replaces it",
       [](World& w) {
         auto p = w.syncedProfile();
         auto c = w.correction(p, "local");
         // Local and backend times are the same instant written as .000Z and .000+00:00. When they
         // are equal the local row wins. When the backend is one millisecond later it wins, and
         // the local updated_at takes the Z form.
         w.markSynced("corrections", c, "C1", "2026-01-05T00:00:00.000Z");
         w.remote.put("corrections",
                      backendCorrection("C1", "2026-01-05T00:00:00.000+00:00", "remote equal"));
         w.pass();
         EXPECT_EQ(scalarText(*w.db, "SELECT original FROM corrections"), "local");
         w.remote.put("corrections",
                      backendCorrection("C1", "2026-01-05T00:00:00.001+00:00", "remote newer"));
         auto stats = w.pass();
         EXPECT_EQ(stats.pulled, 1);
         EXPECT_EQ(scalarText(*w.db, "SELECT original FROM corrections"), "remote newer");
         EXPECT_EQ(scalarText(*w.db, "SELECT updated_at FROM corrections"),
                   "2026-01-05T00:00:00.001Z");
         EXPECT_EQ(w.status("corrections", c), "synced");
       }},
      {"booleans cross as true and false, and come back as 1",
       [](World& w) {
         auto p = w.syncedProfile();
         auto m = w.material(p, "vocabulary_gap", 0);
         w.markSynced("exercise_materials", m, "M1", "2026-01-01T00:00:00.000Z");
         // is_correct 0 locally must go up as JSON false, and the backend's true must come down
         // stored as the integer 1.
         w.insert(
             "INSERT INTO exercise_reviews (profile_id, material_id, exercise_type, prompt, "
             "user_answer, correct_answer, is_correct, response_time_ms) VALUES ($1, $2, "
             "'translate', 'q', 'a', 'a', 0, 900)",
             {p, m});
         w.remote.put("exercise_reviews", {{"id", "R2"},
                                           {"profile_id", "P1"},
                                           {"material_id", "M1"},
                                           {"exercise_type", "fix"},
                                           {"prompt", "q"},
                                           {"user_answer", "a"},
                                           {"correct_answer", "a"},
                                           {"is_correct", true},
                                           {"response_time_ms", 1200},
                                           {"created_at", "2026-01-01T00:00:00+00:00"},
                                           {"updated_at", "2026-01-01T00:00:00+00:00"}});
         w.pass();
         ASSERT_EQ(w.remote.rows("exercise_reviews").size(), 2u);
         EXPECT_EQ(w.remote.rows("exercise_reviews")[1]["is_correct"], json(false));
         EXPECT_EQ(
             scalarInt(*w.db, "SELECT is_correct FROM exercise_reviews WHERE remote_id = 'R2'"), 1);
       }},
      {"a material whose sentences are not JSON is skipped and logged, the others go",
       [](World& w) {
         auto sink = std::make_shared<CapturingSink>();
         // The previous sink is saved and restored right after the pass, so capture ends before
         // the assertions run.
         auto before = logs::currentSink();
         logs::installSink(sink);
         auto p = w.syncedProfile();
         auto gap = w.insert(
             "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
             "target_lang) VALUES ($1, 'Haus', 'de', 'house', 'en')",
             {p});
         w.material(p, "vocabulary_gap", gap);
         // Only the middle material has unparsable sentences. It stays pending while the two
         // beside it go up.
         auto bad = w.material(p, "vocabulary_gap", gap, "not json [");
         w.material(p, "vocabulary_gap", gap);
         auto stats = w.pass();
         logs::installSink(before);
         // Pushed counts the vocabulary gap as well as the two good materials, which is why three
         // are pushed but only two materials reach the backend.
         EXPECT_EQ(w.remote.rows("exercise_materials").size(), 2u);
         EXPECT_EQ(stats.pushed, 3);  // with the word
         EXPECT_EQ(w.count("SELECT COUNT(*) FROM exercise_materials WHERE sync_status = 'synced'"),
                   2);
         EXPECT_EQ(w.status("exercise_materials", bad), "pending");
         bool logged = false;
         // The skip log line must name the table and the bad row's local id as JSON string fields.
         for (const auto& line : sink->lines)
           logged =
               logged || (line.find("sync row skipped") != std::string::npos &&
                          line.find("\"table\":\"exercise_materials\"") != std::string::npos &&
                          line.find("\"id\":\"" + std::to_string(bad) + "\"") != std::string::npos);
         EXPECT_TRUE(logged);
       }},
      {"an empty local time is the smallest",
       [](World& w) {
         auto p = w.syncedProfile();
         auto c = w.correction(p, "local");
         // An empty local updated_at ranks below any real time, so even a 1971 backend row
         // replaces the local one.
         w.markSynced("corrections", c, "C1", "");
         w.remote.put("corrections",
                      backendCorrection("C1", "1971-01-01T00:00:00+00:00", "remote"));
         EXPECT_EQ(w.pass().pulled, 1);
         EXPECT_EQ(scalarText(*w.db, "SELECT original FROM corrections"), "remote");
       }},
      {"rows waiting for their parents pass a full share: all are held, none asked for again "
       "until their parent is here",
       [](World& w) {
         // Limits the rows read per table in one pass to 3, below the five corrections whose
         // parent P-late is absent.
         w.options.maxPulledRowsPerTable = 3;
         for (int i = 1; i <= 5; ++i)
           w.remote.put("corrections",
                        backendCorrection("C" + std::to_string(i),
                                          "2026-01-0" + std::to_string(i) + "T00:00:00+00:00",
                                          "orphan", "P-late"));
         // The first pass reads three rows and holds them. The second reads the other two, so all
         // five are held and the cursor reaches C5.
         auto stats = w.pass();
         EXPECT_EQ(stats.waiting, 3);  // the share of rows read in one pass
         w.pass();
         EXPECT_EQ(readHeldRows(*w.db, "corrections").size(), 5u);
         EXPECT_EQ(readPullCursor(*w.db, "corrections")->id, "C5");
         // Held rows whose parent is not here are only looked for, by id alone.
         const auto before = w.remote.requests.size();
         w.pass();
         // Any lookup of corrections by id must ask for the id column alone, not the whole row.
         for (auto i = before; i < w.remote.requests.size(); ++i) {
           const auto& query = w.remote.requests[i].query;
           if (query.table == "corrections" && !query.filters.empty() &&
               query.filters.front().first == "id") {
             EXPECT_EQ(query.columns, std::vector<std::string>{"id"});
           }
         }
         // Their parent arrives: every one of them follows.
         w.remote.put("language_profiles", {{"id", "P-late"},
                                            {"lang_code", "fr"},
                                            {"level", "B1"},
                                            {"explanation_lang", "en"},
                                            {"created_at", "2026-01-09T00:00:00+00:00"},
                                            {"updated_at", "2026-01-09T00:00:00+00:00"}});
         // Once the parent exists, all five held rows are stored and the held list empties.
         w.pass();
         EXPECT_EQ(w.count("SELECT COUNT(*) FROM corrections"), 5);
         EXPECT_TRUE(readHeldRows(*w.db, "corrections").empty());
       }},
      {"without a cursor the pull starts at the epoch",
       [](World& w) {
         // A fresh database has no cursor, so the first request of its first pass reads
         // language_profiles from the epoch in keyset order.
         w.pass();
         ASSERT_FALSE(w.remote.requests.empty());
         const auto& first = w.remote.requests.front().query;
         EXPECT_EQ(first.table, "language_profiles");
         EXPECT_EQ(first.filters, (std::vector<std::pair<std::string, std::string>>{
                                      {"updated_at", "gt.1970-01-01T00:00:00.000Z"}}));
         EXPECT_EQ(first.order, "updated_at.asc,id.asc");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.run(w);
  }
}

TEST(SyncPass, SignOutMidPassEndsItAsAuthWritingNothingMore) {
  World w;
  auto p = w.syncedProfile();
  w.correction(p, "one");
  bool signedIn = true;
  // The pass consults sessionCurrent. Signing out just before the corrections upload makes the
  // pass end as auth.
  w.options.sessionCurrent = [&] { return signedIn; };
  w.remote.beforeRequest = [&](const std::string& method, const std::string& table) {
    if (method == "POST" && table == "corrections") signedIn = false;
  };
  try {
    w.pass();
    FAIL() << "the pass went on";
  } catch (...) {
    EXPECT_EQ(classifySyncError(std::current_exception()).kind, "auth");
  }
  // The POST still goes out, but nothing from its answer is written: the row stays pending, and
  // neither pull cursors nor last_sync_at are stored.
  EXPECT_EQ(w.remote.requests.back().method, "POST");
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM corrections WHERE sync_status = 'pending'"), 1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sync_meta WHERE key LIKE 'pull_cursor:%' OR key = "
                    "'last_sync_at'"),
            0);
}

TEST(SyncPass, CursorFollowsTheBackendClockAndLooksBack) {
  World w;
  w.syncedProfile();
  // The backend's clock runs an hour behind the device.
  w.options.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
  w.remote.put("corrections", backendCorrection("C1", "2026-03-01T10:00:00.123456+00:00", "first"));
  // The cursor keeps the backend's time text as received, microseconds and +00:00 included,
  // together with the row's id.
  EXPECT_EQ(w.pass().pulled, 1);
  auto cursor = readPullCursor(*w.db, "corrections");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->updatedAt, "2026-03-01T10:00:00.123456+00:00");
  EXPECT_EQ(cursor->id, "C1");
  EXPECT_TRUE(readLastSyncAt(*w.db));

  // A slow transaction commits late with a time just behind the cursor; once
  // the look-back time has passed, the window behind the cursor is read again.
  w.remote.put("corrections", backendCorrection("C0", "2026-03-01T09:59:58+00:00", "late"));
  // Moving now a further hour ahead lets the look-back time pass, so the next read starts behind
  // the cursor and finds C0.
  w.options.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(2); };
  auto stats = w.pass();
  EXPECT_EQ(stats.pulled, 1);
  EXPECT_EQ(stats.unchanged, 2);  // C1 again and the profile, both equal
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM corrections"), 2);
  // C0 is older than C1, so pulling it leaves the cursor at C1.
  EXPECT_EQ(readPullCursor(*w.db, "corrections")->id, "C1");
}

TEST(SyncPass, TheLookBackWindowIsReadUntilItHasClosed) {
  World w;
  w.syncedProfile();
  auto clock = std::chrono::system_clock::now();
  // The lambda reads the captured clock variable, so the test can step time exactly between
  // passes.
  w.options.now = [&clock] { return clock; };
  w.remote.put("corrections", backendCorrection("C1", "2026-03-01T10:00:00.123456+00:00", "one"));
  // Returns the filter of the first GET for the table among the recorded requests. An "or" filter
  // is a keyset read strictly after the cursor; an updated_at filter is a read by time alone.
  auto firstFilter = [&w](const std::string& table) {
    for (const auto& r : w.remote.requests)
      if (r.method == "GET" && r.query.table == table) return r.query.filters.front();
    return std::pair<std::string, std::string>{};
  };
  using namespace std::chrono_literals;
  // The filter of the first read of corrections, pass after pass. Without the
  // backend's clock, every row counts as read before its window closed.
  const std::vector<std::pair<std::chrono::milliseconds, const char*>> steps = {
      {0ms, "updated_at"},     // first pass: from the start
      {1000ms, "or"},          // the window may still fill: only what is newer
      {5000ms, "updated_at"},  // read once more after it must have closed...
      {6000ms, "or"},          // ...and from then on only what is newer
      {60000ms, "or"},
  };
  // Requests are cleared at each step so firstFilter sees only that pass. Only the first step
  // pulls a row.
  const auto start = clock;
  for (const auto& [after, filter] : steps) {
    SCOPED_TRACE(after.count());
    clock = start + after;
    w.remote.requests.clear();
    const auto stats = w.pass();
    EXPECT_EQ(firstFilter("corrections").first, filter);
    EXPECT_EQ(stats.pulled, after == 0ms ? 1 : 0);
  }
  // A newer row still comes down, and moves the cursor, which reopens the window.
  w.remote.put("corrections", backendCorrection("C2", "2026-03-01T10:00:01+00:00", "two"));
  // C2 moves the cursor and reopens its window. The next pass still reads after the cursor, and
  // ten seconds later the cursor is marked settled.
  EXPECT_EQ(w.pass().pulled, 1);
  EXPECT_FALSE(readPullCursor(*w.db, "corrections")->settled);
  w.remote.requests.clear();
  w.pass();
  EXPECT_EQ(firstFilter("corrections").first, "or");
  clock += 10s;
  w.remote.requests.clear();
  w.pass();
  EXPECT_EQ(firstFilter("corrections").first, "or");  // from C1, the cursor before C2
  EXPECT_TRUE(readPullCursor(*w.db, "corrections")->settled);
}

TEST(SyncPass, KeysetPagesReachEveryRowBehindACappingBackend) {
  World w;
  w.syncedProfile();
  // Pages of three from a backend that returns at most two rows, with all seven rows sharing one
  // updated_at. Only the id part of the keyset can step past them, and all seven must arrive.
  w.options.pageSize = 3;
  w.remote.rowCap = 2;
  for (int i = 0; i < 7; ++i)
    w.remote.put("corrections", backendCorrection("C" + std::to_string(i),
                                                  "2026-03-01T10:00:00+00:00", "same time"));
  EXPECT_EQ(w.pass().pulled, 7);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM corrections"), 7);
  // A second pass finds nothing new.
  EXPECT_EQ(w.pass().pulled, 0);

  // Pending rows go up in pages too.
  auto p = w.profile("fr");
  for (int i = 0; i < 5; ++i) w.correction(p, "mine " + std::to_string(i));
  // With the cap set to 0, the five pending corrections go up with a page size of 3, hence two
  // POSTs, bringing the backend to 7 + 5 rows.
  w.remote.rowCap = 0;
  w.pass();
  EXPECT_EQ(w.posts("corrections"), 2u);
  EXPECT_EQ(w.remote.rows("corrections").size(), 12u);
}

// The same page again is all behind the place asked for: not applied, and the
// table ends there; the pass completes.
TEST(SyncPass, ABackendThatIgnoresTheKeysetEndsTheTable) {
  // Returns the same single row for every read whatever the query asks, and echoes back any
  // upsert.
  struct SamePage : SyncRemote {
    json select(const SelectQuery&) override {
      ++reads;
      return json::array({json{{"id", "X"}, {"updated_at", "2026-01-01T00:00:00+00:00"}}});
    }
    json upsert(const std::string&, const json& rows) override { return rows; }
    int reads = 0;
  } remote;
  World w;
  const auto stats = runSyncPass(*w.db, remote);
  // Each table takes X from its first read. Its second read returns X again, behind the cursor,
  // which counts as out of range and ends that table. That gives one out-of-range row and two
  // reads per table.
  EXPECT_EQ(stats.outOfRange, 8);  // one row of each table, read again
  EXPECT_EQ(remote.reads, 16);     // two pages of each table
  // Ending tables this way still lets the pass complete and record last_sync_at.
  EXPECT_TRUE(readLastSyncAt(*w.db));
}

// A local row larger than any row may be is set aside, counted, and not sent
// while it stays too large; the rows beside it go, and so does it once it fits.
TEST(SyncPass, ALocalRowTooLargeIsSetAsideWhileItStaysSo) {
  World w;
  // A 4096-byte limit makes the 8000-character original too large to send.
  w.options.maxRowBytes = 4096;
  auto p = w.syncedProfile();
  auto big = w.correction(p, std::string(8000, 'x'));
  w.correction(p, "small");
  auto stats = w.pass();
  EXPECT_EQ(stats.tooLarge, 1);
  EXPECT_EQ(stats.pushed, 1);
  EXPECT_EQ(w.remote.rows("corrections").size(), 1u);
  EXPECT_EQ(countUnsentRows(*w.db), 1);
  EXPECT_EQ(w.status("corrections", big), "pending");

  w.remote.requests.clear();
  EXPECT_EQ(w.pass().tooLarge, 0);  // not sent, nor counted again
  EXPECT_EQ(w.posts("corrections"), 0u);
  EXPECT_EQ(countUnsentRows(*w.db), 1);

  // Once shortened, the row fits and goes up with the next pass.
  w.db->execute("UPDATE corrections SET original = 'shorter now' WHERE id = $1", {big});
  EXPECT_EQ(w.pass().pushed, 1);
  EXPECT_EQ(w.remote.rows("corrections").size(), 2u);
  EXPECT_EQ(countUnsentRows(*w.db), 0);
}

TEST(SyncPass, PullNeverOverwritesARowPendingHere) {
  World w;
  auto p = w.syncedProfile();
  auto c = w.correction(p, "old");
  w.markSynced("corrections", c, "C1", "2026-01-01T00:00:00.000Z");
  w.remote.put("corrections", backendCorrection("C1", "2026-02-01T00:00:00+00:00", "remote"));
  bool edited = false;
  // The edit lands during the first corrections GET, before the pulled C1 could be applied. The
  // pending local edit must survive that pull and go up on the following pass.
  w.remote.beforeRequest = [&](const std::string& method, const std::string& table) {
    if (method == "GET" && table == "corrections" && !edited) {
      edited = true;  // the learner edits the row while the pass runs
      w.db->execute("UPDATE corrections SET original = 'edited', sync_status = 'pending'");
    }
  };
  w.pass();
  EXPECT_EQ(scalarText(*w.db, "SELECT original FROM corrections"), "edited");
  EXPECT_EQ(w.status("corrections", c), "pending");
  w.pass();
  EXPECT_EQ(w.remote.row("corrections", "C1")["original"], "edited");
  EXPECT_EQ(w.status("corrections", c), "synced");
}

TEST(SyncPass, AnEditMadeWhileItsRowIsUploadedGoesWithTheNextPass) {
  struct Case {
    const char* name;
    const char* table;
    // Makes the row pending before the pass; answers its local id.
    std::function<std::int64_t(World&)> prepare;
    const char* edit;  // the learner's change while the upload is in flight
    const char* column;
    json expected;  // the backend's value after the next pass
  };
  const std::vector<Case> cases = {
      {"a profile's level", "language_profiles",
       [](World& w) {
         auto p = w.syncedProfile();
         w.db->execute("UPDATE language_profiles SET level = 'B2', sync_status = 'pending'");
         return p;
       },
       "UPDATE language_profiles SET level = 'C1', sync_status = 'pending'", "level", "C1"},
      {"a suggestion chosen", "correction_suggestions",
       [](World& w) {
         auto p = w.syncedProfile();
         auto c = w.correction(p, "one");
         w.markSynced("corrections", c, "C1", "2026-01-01T00:00:00.000Z");
         w.remote.put("corrections", backendCorrection("C1", "2026-01-01T00:00:00+00:00", "one"));
         return w.insert(
             "INSERT INTO correction_suggestions (correction_id, text, selected) VALUES ($1, "
             "'s', 0)",
             {c});
       },
       "UPDATE correction_suggestions SET selected = 1, sync_status = 'pending'", "selected", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const auto id = c.prepare(w);
    bool edited = false;
    // The edit fires on the first upload to the table, after that upload's rows were already read
    // for sending.
    w.remote.beforeRequest = [&](const std::string& method, const std::string& table) {
      if (method == "POST" && table == c.table && !edited) {
        edited = true;
        w.db->execute(c.edit);
      }
    };
    w.pass();
    ASSERT_TRUE(edited);
    const auto remoteId = w.remoteId(c.table, id);
    ASSERT_FALSE(remoteId.empty());
    // The backend holds the value that was sent, not the edit, and the local row is pending again
    // because the edit came after the upload.
    EXPECT_NE(w.remote.row(c.table, remoteId)[c.column], c.expected);
    EXPECT_EQ(w.status(c.table, id), "pending");
    w.pass();
    EXPECT_EQ(w.remote.row(c.table, remoteId)[c.column], c.expected);
    EXPECT_EQ(w.status(c.table, id), "synced");
    // The next pass updates the same backend row instead of adding a second one.
    EXPECT_EQ(w.remote.rows(c.table).size(), 1u);
  }
}

// A backend that answers each table's first read with a page of its own
// making, then nothing.
class ScriptedRemote : public SyncRemote {
 public:
  std::map<std::string, json> pages;
  json select(const SelectQuery& query) override {
    auto it = pages.find(query.table);
    if (it == pages.end()) return json::array();
    // Each page is moved out and erased, so a table's second read gets an empty array and the
    // table ends.
    json page = std::move(it->second);
    pages.erase(it);
    return page;
  }
  json upsert(const std::string&, const json& rows) override { return rows; }
};

// user_id is user-1, the id the screening test sets as options.userId.
json backendProfile(const std::string& id, json lang, json level, const std::string& updatedAt) {
  return {{"id", id},
          {"lang_code", std::move(lang)},
          {"level", std::move(level)},
          {"explanation_lang", "en"},
          {"created_at", "2026-01-01T00:00:00+00:00"},
          {"updated_at", updatedAt},
          {"user_id", "user-1"}};
}

TEST(SyncPass, PulledRowsAreScreenedBeforeTheyAreStored) {
  World w;
  auto p = w.syncedProfile();
  auto c = w.correction(p, "mine");
  w.markSynced("corrections", c, "C1", "2026-01-01T00:00:00.000Z");
  // A snapshot of the local profiles, later compared to show that the foreign P1 changed nothing
  // locally.
  const auto before =
      scalarText(*w.db,
                 "SELECT json_group_array(json_array(id, lang_code, level, updated_at)) FROM "
                 "language_profiles");
  ScriptedRemote remote;
  // Expected to be skipped: P1 owned by another user, P2 with lang_code "7", P3 with an object as
  // level, P5 with no owner, and the first of the two P4 rows. Only the later P4 copy is stored.
  auto foreignProfile = backendProfile("P1", "de", "C2", "2026-02-01T00:00:00+00:00");
  foreignProfile["user_id"] = "intruder";
  auto ownerless = backendProfile("P5", "nl", "B2", "2026-02-01T00:00:00+00:00");
  ownerless["user_id"] = nullptr;
  // In keyset order, as any page must come.
  remote.pages["language_profiles"] = {
      foreignProfile,
      backendProfile("P2", "7", "B1", "2026-02-01T00:00:00+00:00"),
      backendProfile("P3", "fr", json{{"x", {1, 2}}}, "2026-02-01T00:00:00+00:00"),
      ownerless,
      backendProfile("P4", "es", "A1", "2026-02-01T00:00:01+00:00"),
      backendProfile("P4", "es", "A2", "2026-02-01T00:00:02+00:00"),
  };
  auto typed = backendCorrection("C2", "2026-02-01T00:00:00+00:00", "typed");
  // Expected to be skipped: a correction with a string where confidence is numeric, and one owned
  // by another user that would overwrite the local C1.
  typed["confidence"] = "very high";
  auto foreignCorrection = backendCorrection("C1", "2026-02-01T00:00:01+00:00", "overwritten");
  foreignCorrection["user_id"] = "intruder";
  remote.pages["corrections"] = {typed, foreignCorrection};
  w.options.userId = "user-1";
  const auto stats = runSyncPass(*w.db, remote, w.options);

  EXPECT_EQ(stats.pulled, 1);   // the last P4
  EXPECT_EQ(stats.skipped, 7);  // every other row
  // Locally there are only P1 with its unchanged B1 and the stored P4, and the local correction
  // keeps its text.
  EXPECT_EQ(scalarText(*w.db,
                       "SELECT json_group_array(json_array(remote_id, level)) FROM "
                       "language_profiles ORDER BY id"),
            R"([["P1","B1"],["P4","A2"]])");
  EXPECT_EQ(scalarText(*w.db,
                       "SELECT json_group_array(json_array(id, lang_code, level, updated_at)) "
                       "FROM language_profiles WHERE remote_id = 'P1'"),
            before);
  EXPECT_EQ(scalarText(*w.db, "SELECT json_group_array(original) FROM corrections"), R"(["mine"])");
}

// A backend that always has one more page of new profiles.
class EndlessRemote : public SyncRemote {
 public:
  // Counts rows served across all reads, giving each new row a fresh id and a time 1000
  // microseconds after the previous row's.
  std::int64_t served = 0;
  json select(const SelectQuery& query) override {
    json page = json::array();
    if (query.table != "language_profiles") return page;
    // A page always fills the requested limit, or 100 without one, so no table ever ends on a
    // short page.
    for (int i = 0; i < query.limit.value_or(100); ++i, ++served)
      page.push_back(backendProfile("P" + std::to_string(served), "de", "B1",
                                    formatIsoMicros(1'780'000'000'000'000 + served * 1000)));
    return page;
  }
  json upsert(const std::string&, const json& rows) override { return rows; }
};

TEST(SyncPass, APassAgainstEndlessPagesEndsWithinItsBounds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::int64_t maxRows;
    std::chrono::milliseconds timeLimit;
    // The rows' share ends the table, not the pass; time ends the pass.
    bool completes;
  };
  // Each case sets one bound and leaves the other at 0. With 1000 rows per table, the table stops
  // and the pass completes. With a 300 ms time limit, the pass ends as a server failure and
  // last_sync_at is not written.
  const std::vector<Case> cases = {
      {"rows per table", 1000, 0ms, true},
      {"time", 0, 300ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    EndlessRemote remote;
    w.options.pageSize = 100;
    w.options.maxPulledRowsPerTable = c.maxRows;
    w.options.timeLimit = c.timeLimit;
    std::optional<SyncError> failure;
    try {
      runSyncPass(*w.db, remote, w.options);
    } catch (...) {
      failure = classifySyncError(std::current_exception());
    }
    EXPECT_EQ(failure.has_value(), !c.completes);
    if (failure) {
      EXPECT_EQ(failure->kind, "server");
    }
    if (c.maxRows > 0) {
      // Exactly maxRows profiles are stored, and since ids start at P0, the cursor rests on
      // P(maxRows-1), the last row stored.
      EXPECT_EQ(w.count("SELECT COUNT(*) FROM language_profiles"), c.maxRows);
      // The next pass goes on from the last row stored.
      EXPECT_EQ(readPullCursor(*w.db, "language_profiles")->id,
                "P" + std::to_string(c.maxRows - 1));
    }
    EXPECT_EQ(readLastSyncAt(*w.db).has_value(), c.completes);
  }
}

// A value nested `levels` deep, built without recursion.
json nestedArrays(std::size_t levels) {
  // Starts at one level, an empty array, and wraps it levels-1 more times, so both 0 and 1 give
  // []. Moving each step avoids copying the growing value.
  json value = json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Hands out one page per table, built anew for each read and never copied.
class OnePageRemote : public SyncRemote {
 public:
  std::map<std::string, std::function<json()>> pages;
  json select(const SelectQuery& query) override {
    auto it = pages.find(query.table);
    // Only a read whose first filter is updated_at gets the page. Any other read, such as a lookup
    // by id, gets an empty array.
    if (it == pages.end() || query.filters.front().first != "updated_at") return json::array();
    return it->second();
  }
  json upsert(const std::string&, const json& rows) override { return rows; }
};

TEST(SyncPass, ADeeplyNestedValueCostsItsRowNotTheProgram) {
  World w;
  OnePageRemote remote;
  // Deeper than a thread's stack would take if anything copied, wrote or
  // compared the value level by level.
  constexpr std::size_t kLevels = 200'000;
  remote.pages["language_profiles"] = [] {
    json profile = backendProfile("P1", "de", "B1", "2026-01-01T00:00:00+00:00");
    profile["extra"] = nestedArrays(kLevels);  // a member of no column of ours
    json page = json::array();
    page.push_back(std::move(profile));
    return page;
  };
  remote.pages["exercise_materials"] = [] {
    json material = {{"id", "M1"},
                     {"profile_id", "P1"},
                     {"source_type", "correction_error"},
                     {"source_id", nullptr},
                     {"pattern", "p"},
                     {"kind", "sentence"},
                     {"created_at", "2026-01-01T00:00:00+00:00"},
                     {"updated_at", "2026-01-01T00:00:00+00:00"}};
    // The deep value here sits in the sentences column, so the material is skipped whole. The
    // profile's deep extra member is dropped and the profile is stored.
    material["sentences"] = nestedArrays(kLevels);
    json page = json::array();
    page.push_back(std::move(material));
    return page;
  };
  w.options.userId = "user-1";
  const auto stats = runSyncPass(*w.db, remote, w.options);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM language_profiles WHERE remote_id = 'P1'"), 1);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM exercise_materials"), 0);
  EXPECT_EQ(stats.pulled, 1);
  EXPECT_EQ(stats.skipped, 1);
}

// Fails every upload of more than `maxRows` rows as a time-out of the uplink.
class SlowUplinkRemote : public testing::MemoryRemote {
 public:
  std::size_t maxRows = 0;
  std::vector<std::size_t> sent;
  json upsert(const std::string& table, const json& rows) override {
    sent.push_back(rows.size());
    // Throws HttpTimeout before anything is stored, so a batch that fails leaves the backend
    // unchanged.
    if (rows.size() > maxRows) throw llm::HttpTimeout("nothing was sent or received for 20000 ms");
    return MemoryRemote::upsert(table, rows);
  }
};

TEST(SyncPass, AnUploadThatTimesOutGoesAgainInHalves) {
  World w;
  SlowUplinkRemote remote;
  // Any batch of more than 50 rows times out.
  remote.maxRows = 50;
  const auto p = w.profile("de");
  for (int i = 0; i < 120; ++i) w.correction(p, "row " + std::to_string(i));
  const auto stats = runSyncPass(*w.db, remote, w.options);
  // 121 rows are pushed: the profile and the 120 corrections.
  EXPECT_EQ(stats.pushed, 121);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM corrections WHERE sync_status = 'pending'"), 0);
  EXPECT_EQ(remote.rows("corrections").size(), 120u);
  // After the profile: 120 timed out, then 60; from then on 30 rows at a time.
  EXPECT_EQ(remote.sent, (std::vector<std::size_t>{1, 120, 60, 30, 30, 30, 30}));

  // One row that cannot go up in time fails the pass as the network.
  w.correction(p, "alone");
  // With the limit at 0 even a single row times out. Halving cannot go below one row, so the pass
  // fails as network.
  remote.maxRows = 0;
  try {
    runSyncPass(*w.db, remote, w.options);
    FAIL() << "the pass went through";
  } catch (...) {
    EXPECT_EQ(classifySyncError(std::current_exception()).kind, "network");
  }
}

TEST(SyncPass, ARowWaitingForItsParentIsFetchedAgainUntilItLands) {
  World w;
  w.syncedProfile();
  w.remote.put("correction_errors", {{"id", "E1"},
                                     {"correction_id", "C1"},
                                     {"original_fragment", "a"},
                                     {"fixed_fragment", "b"},
                                     {"category", "grammar"},
                                     {"explanation", "x"},
                                     {"pattern_key", nullptr},
                                     {"updated_at", "2026-03-01T10:00:00+00:00"}});
  EXPECT_EQ(w.pass().skipped, 2);  // E1 and the profile already here
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM correction_errors"), 0);

  // The parent shows up later, stamped long before the child's cursor.
  w.remote.put("corrections", backendCorrection("C1", "2026-03-01T10:00:01+00:00", "parent"));
  // When C1 arrives, the held E1 is fetched with the filter id=in.("E1") and stored.
  w.pass();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM correction_errors WHERE remote_id = 'E1'"), 1);
  bool askedById = false;
  for (const auto& r : w.remote.requests)
    for (const auto& [name, value] : r.query.filters)
      askedById = askedById || (name == "id" && value == "in.(\"E1\")");
  EXPECT_TRUE(askedById);

  // Once stored, E1 is no longer held, so the next pass makes no lookup by id.
  const auto before = w.remote.requests.size();
  w.pass();
  for (auto i = before; i < w.remote.requests.size(); ++i)
    for (const auto& [name, value] : w.remote.requests[i].query.filters) EXPECT_NE(name, "id");
}

// Held rows that cannot be stored yet cost a pass a bounded number of
// requests, however many there are: they are looked for by id alone, in turn,
// and those the backend deleted leave, each once its id asked alone finds
// nothing. A held entry stays within its bytes.
TEST(SyncPass, HeldRowsAreLookedForInTurnWithinBoundedRequestsAPass) {
  World w;
  w.syncedProfile();
  for (int i = 0; i < 300; ++i) {
    // E%03d gives E000 to E299, so the ids sort in the order they were created.
    char id[8];
    std::snprintf(id, sizeof id, "E%03d", i);
    putOrphanError(w, id);
  }
  // An id longer than any of the backend's is no row of its.
  putOrphanError(w, std::string(200, 'E'), "2026-03-01T10:00:01+00:00");
  // 300 rows wait for their parent, and the 200-character id is dropped rather than held, counted
  // once.
  const auto first = w.pass();
  EXPECT_EQ(first.waiting, 300);
  EXPECT_EQ(first.dropped, 1);
  EXPECT_EQ(readHeldRows(*w.db, "correction_errors").size(), 300u);
  // A reason is cut to its bound, never inside a character.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\u00fc";
  // 150 ü characters take two UTF-8 bytes each. The expected cut keeps 198 bytes of that run, an
  // even count, so no character is split, and then appends "...".
  const auto cut = pass_internal::cutReason("x" + umlauts);
  EXPECT_EQ(cut, "x" + umlauts.substr(0, 198) + "...");

  // Deleting every held row on the backend forces each one to be proven gone before it leaves.
  for (const auto& held : readHeldRows(*w.db, "correction_errors"))
    w.remote.remove("correction_errors", {held.remoteId});
  // An empty answer to a group proves nothing of one row: each of its ids is
  // asked alone before it leaves, a request each within the pass's bound.
  int passes = 0;
  // The cap of 150 passes keeps a regression from looping forever.
  for (; passes < 150 && !readHeldRows(*w.db, "correction_errors").empty(); ++passes) {
    const auto before = w.remote.requests.size();
    w.pass();
    std::size_t byId = 0;
    for (auto i = before; i < w.remote.requests.size(); ++i) {
      const auto& query = w.remote.requests[i].query;
      if (query.table == "correction_errors" && !query.filters.empty() &&
          query.filters.front().first == "id")
        ++byId;
    }
    // No pass may make more lookups by id than kHeldChecksPerPass.
    EXPECT_LE(byId, static_cast<std::size_t>(pass_internal::kHeldChecksPerPass));
  }
  EXPECT_TRUE(readHeldRows(*w.db, "correction_errors").empty());
  // A request for each of the 300 rows and one for each group of 50: two
  // passes of 200.
  EXPECT_EQ(passes, 2);
}

// The requests of a pass run out in the middle of a group: its first ids,
// deleted, wait for their answer alone, while the later ones, still on the
// backend, are settled by the group's answer. The next pass starts at the
// first id not yet settled, not after the last one settled, so the deleted
// ones leave with it and not a whole turn later.
TEST(SyncPass, TheNextLookForHeldRowsStartsAtTheFirstIdNotYetSettled) {
  using pass_internal::kHeldChecksPerPass;
  using pass_internal::kMaxInValues;
  // With 200 checks per pass and groups of 50, as counted above: wholeGroups = 200/51 = 3, alone =
  // 200 - 153 - 2 = 45, firstUnsettled = 195, deleted = 198, rows = 300.
  const int group = static_cast<int>(kMaxInValues);
  // Whole groups deleted, each a request and one per id; then a group whose
  // answer and whose missing ids asked together take two, leaving `alone`
  // requests for its deleted ids one by one.
  const int wholeGroups = kHeldChecksPerPass / (group + 1);
  // Each fully deleted group costs one group request plus one per id. The partly checked group
  // costs two before its ids are asked alone.
  const int alone = kHeldChecksPerPass - wholeGroups * (group + 1) - 2;
  const int unsettled = 3;
  ASSERT_GT(alone, 0);
  ASSERT_LT(alone + unsettled, group);
  const int firstUnsettled = wholeGroups * group + alone;
  const int deleted = firstUnsettled + unsettled;
  // Three groups beyond the whole ones, so the partly checked group is followed by rows still on
  // the backend.
  const int rows = (wholeGroups + 3) * group;

  World w;
  w.syncedProfile();
  auto idOf = [](int i) {
    char id[16];
    std::snprintf(id, sizeof id, "E%04d", i);
    return std::string(id);
  };
  for (int i = 0; i < rows; ++i) putOrphanError(w, idOf(i));
  EXPECT_EQ(w.pass().waiting, rows);
  std::vector<std::string> gone;
  for (int i = 0; i < deleted; ++i) gone.push_back(idOf(i));
  w.remote.remove("correction_errors", gone);
  auto held = [&w] { return static_cast<int>(readHeldRows(*w.db, "correction_errors").size()); };

  w.pass();
  // After one pass the first firstUnsettled ids have left, and the first unsettled id is still
  // held.
  EXPECT_EQ(held(), rows - firstUnsettled);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sync_held_rows WHERE remote_id = '" +
                    idOf(firstUnsettled) + "'"),
            1);

  const auto before = w.remote.requests.size();
  w.pass();
  std::string firstAsked;
  for (auto i = before; i < w.remote.requests.size() && firstAsked.empty(); ++i) {
    const auto& query = w.remote.requests[i].query;
    if (query.table == "correction_errors" && !query.filters.empty() &&
        query.filters.front().first == "id")
      firstAsked = query.filters.front().second;
  }
  // The next pass's first lookup by id must begin its in-list with the first unsettled id.
  EXPECT_EQ(firstAsked.rfind("in.(\"" + idOf(firstUnsettled) + "\"", 0), 0u) << firstAsked;
  // The deleted ones have left; those still on the backend stay held.
  EXPECT_EQ(held(), rows - deleted);
}

// Fetched by id and found stamped ahead of the backend's clock, a held row
// stays held and is counted as coming later, as it is in a page.
TEST(SyncPass, AHeldRowAheadOfTheBackendsClockComesLaterAndIsCounted) {
  World w;
  w.syncedProfile();
  // serverNow reads the memory remote's clock, so row times can be set relative to the backend's
  // own now.
  w.options.serverNow = [&w] {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(w.remote.clock));
  };
  const auto at = [&w](std::chrono::seconds offset) {
    return formatIsoMicros(w.remote.clock +
                           std::chrono::duration_cast<std::chrono::microseconds>(offset).count());
  };
  json error = {{"id", "E1"},
                {"correction_id", "C1"},
                {"original_fragment", "a"},
                {"fixed_fragment", "b"},
                {"category", "grammar"},
                {"explanation", "x"},
                {"pattern_key", nullptr},
                {"updated_at", at(std::chrono::seconds(-60))}};
  w.remote.put("correction_errors", error);
  EXPECT_EQ(w.pass().waiting, 1);
  w.remote.put("corrections", backendCorrection("C1", at(std::chrono::seconds(-30)), "parent"));
  // E1 is now stamped an hour ahead of the backend clock. Fetched by id and seen again in a page,
  // it is counted as later twice and stays held.
  error["updated_at"] = at(std::chrono::hours(1));
  w.remote.put("correction_errors", error);
  const auto stats = w.pass();
  EXPECT_EQ(stats.pulled, 1);
  EXPECT_EQ(stats.later, 2);  // fetched by id, and read in a page
  EXPECT_EQ(stats.skipped, stats.later);
  EXPECT_EQ(readHeldRows(*w.db, "correction_errors").size(), 1u);
}

TEST(SyncPass, AHeldRowTheBackendNoLongerHasIsForgottenAndACappedAnswerForgetsNone) {
  World w;
  w.syncedProfile();
  auto child = [](const std::string& id, const std::string& at) {
    return nlohmann::json{{"id", id},
                          {"correction_id", "C1"},
                          {"original_fragment", "a"},
                          {"fixed_fragment", "b"},
                          {"category", "grammar"},
                          {"explanation", "x"},
                          {"pattern_key", nullptr},
                          {"updated_at", at}};
  };
  w.remote.put("correction_errors", child("E1", "2026-03-01T10:00:00+00:00"));
  w.remote.put("correction_errors", child("E2", "2026-03-01T10:00:01+00:00"));
  w.remote.put("correction_errors", child("E3", "2026-03-01T10:00:02+00:00"));
  w.pass();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sync_held_rows"), 3);

  // E2 is deleted on the backend, which also answers one row at a time: the
  // short answer is no proof that E3 is gone, an empty one for E2 alone is.
  w.remote.remove("correction_errors", {"E2"});
  // With a cap of one row, a group lookup returns only one row, which must not be taken as proof
  // that the others are gone. Only E2, asked alone and found empty, leaves.
  w.remote.rowCap = 1;
  w.pass();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sync_held_rows"), 2);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sync_held_rows WHERE remote_id = 'E2'"), 0);

  w.remote.rowCap = 0;
  w.remote.put("corrections", backendCorrection("C1", "2026-03-01T10:00:03+00:00", "parent"));
  w.pass();
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM correction_errors WHERE remote_id IN ('E1', 'E3')"), 2);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM sync_held_rows"), 0);
}

TEST(SyncPass, ClientIdsMakeARetryAfterALostAnswerMerge) {
  World w;
  auto p = w.syncedProfile();
  auto c = w.correction(p, "one");
  // A fixed local updated_at lets the test show that the failed pass did not touch it.
  w.db->execute("UPDATE corrections SET updated_at = '2026-01-01 08:00:00'");
  bool drop = true;
  // Throws once, after the backend has stored the corrections, so the row exists remotely but its
  // answer is lost.
  w.remote.afterCommit = [&](const std::string& table) {
    if (table == "corrections" && drop) {
      drop = false;
      throw llm::HttpConnectionError("Connection reset by peer");
    }
  };
  try {
    w.pass();
    FAIL() << "the lost answer went unnoticed";
  } catch (...) {
    EXPECT_EQ(classifySyncError(std::current_exception()).kind, "network");
  }
  const auto id = w.remoteId("corrections", c);
  // The 36-character remote id was made locally and kept before upload. The retry sends that same
  // id, so the backend merges instead of duplicating.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(w.status("corrections", c), "pending");
  EXPECT_EQ(scalarText(*w.db, "SELECT updated_at FROM corrections"), "2026-01-01 08:00:00");
  w.pass();
  EXPECT_EQ(w.remote.rows("corrections").size(), 1u);
  EXPECT_EQ(w.remote.rows("corrections")[0]["id"], id);
  EXPECT_EQ(w.status("corrections", c), "synced");
}

TEST(SyncPass, OneBadRowIsSkippedWhileFailuresOfThePassEndIt) {
  {
    SCOPED_TRACE("the backend refuses one row of a page");
    World w;
    auto p = w.syncedProfile();
    w.correction(p, "fine");
    auto bad = w.correction(p, "refused");
    w.correction(p, "fine too");
    w.remote.refuse = [](const std::string&, const json& row) {
      return row.value("original", "") == "refused";
    };
    auto stats = w.pass();
    EXPECT_EQ(stats.pushed, 2);
    EXPECT_EQ(stats.skipped, 4);  // the refused row, and three equal rows pulled back
    EXPECT_EQ(w.status("corrections", bad), "pending");
    EXPECT_TRUE(readLastSyncAt(*w.db));
  }
  {
    SCOPED_TRACE("a local constraint refuses one pulled row");
    World w;
    auto p = w.syncedProfile();
    // G2 is a second backend progress row for the same profile and material as the local G1. A
    // local constraint refuses it alone, while the correction pulled beside it is stored.
    auto m = w.material(p, "vocabulary_gap", 0);
    w.markSynced("exercise_materials", m, "M1", "2026-01-01T00:00:00.000Z");
    auto progress =
        w.insert("INSERT INTO exercise_progress (profile_id, material_id) VALUES ($1, $2)", {p, m});
    w.markSynced("exercise_progress", progress, "G1", "2026-01-01T00:00:00.000Z");
    w.remote.put("exercise_progress", {{"id", "G2"},
                                       {"profile_id", "P1"},
                                       {"material_id", "M1"},
                                       {"state", "learning"},
                                       {"updated_at", "2026-02-01T00:00:00+00:00"}});
    w.remote.put("corrections", backendCorrection("C1", "2026-02-01T00:00:00+00:00", "fine"));
    auto stats = w.pass();
    EXPECT_EQ(stats.skipped, 2);  // G2 and the profile already here
    EXPECT_EQ(stats.pulled, 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM corrections"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM exercise_progress"), 1);
    EXPECT_TRUE(readLastSyncAt(*w.db));
  }
  struct Fatal {
    const char* name;
    SyncFailure failure;
    const char* kind;
  };
  // Each of these failures ends the pass at its first upload, classified by status and code.
  const std::vector<Fatal> fatal = {
      {"5xx", SyncFailure("HTTP 503", 503), "server"},
      {"unknown column", SyncFailure("Could not find the column", 400, "PGRST204"), "schema"},
      {"expired token", SyncFailure("JWT expired", 401, "PGRST301"), "auth"},
  };
  for (const auto& f : fatal) {
    SCOPED_TRACE(f.name);
    World w;
    auto p = w.syncedProfile();
    w.correction(p, "one");
    w.correction(p, "two");
    // Throws on the first POST. That request is still recorded, so exactly one corrections post
    // appears and no last_sync_at is written.
    w.remote.beforeRequest = [&](const std::string& method, const std::string&) {
      if (method == "POST") throw f.failure;
    };
    try {
      w.pass();
      FAIL() << "the pass went on";
    } catch (...) {
      EXPECT_EQ(classifySyncError(std::current_exception()).kind, f.kind);
    }
    EXPECT_EQ(w.posts("corrections"), 1u);
    EXPECT_FALSE(readLastSyncAt(*w.db));
  }
}

}  // namespace
}  // namespace quorvo::sync
