/*
 * Drives SyncStore against an in-memory remote and a freshly migrated temporary database, one
 * Device per test. Device wires every SyncStoreDeps hook to atomics and optional callbacks, so a
 * test can go offline, sign out, refuse the guard or switch user in the middle of a run. It counts
 * guard calls (which these tests read as passes), purges and reloads. Gate parks requests on a
 * condition variable so the test can inspect the store, or call it again, while a run is in
 * flight. Helpers seed a remote account with evenly spaced timestamps and shrink the per-pass
 * share, so that multi-pass catch-up can be checked with small numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/account/account_boundary.h"
#include "core/llm/http/http_transport.h"
#include "core/sync/sync_store.h"
#include "unit/data/temp_database.h"
#include "unit/sync/memory_remote.h"

namespace quorvo::sync {
namespace {

using data::testing::scalarInt;
using data::testing::scalarText;
using nlohmann::json;
using namespace std::chrono_literals;

// Holds the backend's first request of each run until the test lets it go.
class Gate {
 public:
  // Records one arrival and wakes any waitArrived, then blocks until open() or 10 s pass. The
  // wait's result is ignored, so a caller that times out carries on as if the gate had opened.
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  // Returns false if fewer than n arrivals were recorded within 10 s, which is why callers wrap it
  // in ASSERT_TRUE.
  bool waitArrived(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }
  // Opening is permanent and arrived_ is never reset, so once opened every later arrive returns at
  // once; that lets a test gate every request and still let the rest of the run flow.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

struct Device {
  data::testing::TempDir dir;
  // Declared after dir because members initialise in declaration order and the database lives
  // inside that directory.
  std::shared_ptr<data::Connection> db{data::testing::openMigrated(dir)};
  std::shared_ptr<testing::MemoryRemote> remote = std::make_shared<testing::MemoryRemote>();
  std::atomic<bool> offline{false};
  std::atomic<bool> signedIn{true};
  std::atomic<bool> guardAnswer{true};
  std::atomic<bool> wipeHeld{false};
  // Incremented on each prepareLocalDataAccess call; the assertions treat it as the number of
  // passes made so far, across all runs of this Device.
  std::atomic<int> runs{0};
  std::atomic<int> purges{0};
  std::atomic<int> reloads{0};
  // These hooks are empty by default and are only invoked when a test sets them.
  std::function<void()> purge;
  std::function<void()> duringGuard;
  std::function<void()> onPin;
  std::function<void()> onReload;
  // Asked before each of the pass's requests and writes.
  std::function<void()> onSessionCheck;
  std::mutex userMutex;
  std::string user = "user-1";
  account::AccountEpoch holder;

  // Returns a copy taken under userMutex, so the store's thread and a test thread calling
  // switchUser never race on the string.
  std::string userNow() {
    std::lock_guard lock(userMutex);
    return user;
  }
  void switchUser(const std::string& to) {
    std::lock_guard lock(userMutex);
    user = to;
  }
  // Last data member, so it is destroyed first, while the atomics, hooks and holder that its
  // dependency lambdas reach through this are still alive.
  std::unique_ptr<SyncStore> store;

  explicit Device(const std::function<void(SyncStoreDeps&)>& tune = {}) {
    SyncStoreDeps deps;
    deps.database = [this] { return db; };
    // duringGuard runs before the answer is read, so a hook can change the account or the flags
    // while the guard itself is being consulted.
    deps.prepareLocalDataAccess = [this] {
      ++runs;
      if (duringGuard) duringGuard();
      return guardAnswer.load();
    };
    deps.wipeHeld = [this] { return wipeHeld.load(); };
    deps.currentUserId = [this]() -> std::optional<std::string> {
      if (!signedIn) return std::nullopt;
      return userNow();
    };
    // onPin runs before the signed-in check, so a throwing hook stands for a session refresh that
    // got no answer and ends the run before anything is sent.
    deps.pinSession = [this]() -> std::optional<PinnedSession> {
      if (onPin) onPin();
      if (!signedIn) return std::nullopt;
      const auto pinned = userNow();
      PinnedSession out;
      out.userId = pinned;
      out.accessToken = "token";
      // Compares against the user captured at pin time, so a switchUser or a sign-out after
      // pinning makes every later check return false.
      out.stillCurrent = [this, pinned] {
        if (onSessionCheck) onSessionCheck();
        return signedIn.load() && userNow() == pinned;
      };
      return out;
    };
    // Each session gets a fresh wrapper over the same MemoryRemote, so rows and recorded requests
    // persist across runs; only select and upsert are forwarded.
    deps.remoteFor = [this](const PinnedSession&) -> std::unique_ptr<SyncRemote> {
      struct Shared : SyncRemote {
        std::shared_ptr<testing::MemoryRemote> r;
        json select(const SelectQuery& q) override { return r->select(q); }
        json upsert(const std::string& t, const json& rows) override { return r->upsert(t, rows); }
      };
      auto out = std::make_unique<Shared>();
      out->r = remote;
      return out;
    };
    deps.offline = [this] { return offline.load(); };
    deps.accountHolder = &holder;
    deps.purgeDegenerateMaterials = [this](data::Connection&) {
      ++purges;
      if (purge) purge();
    };
    deps.reloadProfiles = [this] {
      ++reloads;
      if (onReload) onReload();
    };
    // Applied after all defaults, so tune can override any dependency or pass option (see
    // smallShare).
    if (tune) tune(deps);
    store = std::make_unique<SyncStore>(std::move(deps));
  }

  // Returns the local row id; in a fresh database these count up from 1, which the duplicate-merge
  // test relies on.
  std::int64_t profile(const std::string& lang) {
    return db
        ->execute(
            "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, "
            "'B1', 'en')",
            {lang})
        .lastInsertId;
  }
  // MAX over no rows yields NULL and COALESCE turns it into '', so a key that was never written
  // reads as an empty string instead of producing no row.
  std::string meta(const std::string& key) {
    return scalarText(*db, "SELECT COALESCE(MAX(value), '') FROM sync_meta WHERE key = $1", {key});
  }
  // A timed-out ASSERT here returns only from run(); the calling test then continues with its own
  // checks.
  void run() { ASSERT_EQ(store->runSync().wait_for(10s), std::future_status::ready); }
};

// Three calls made while a run is held must be folded into one repeat: the joiners resolve with
// the held run, and the starter resolves only after the repeat.
TEST(SyncStore, CallsDuringARunGiveExactlyOneRepeat) {
  Device d;
  Gate gate;
  std::atomic<int> gets{0};
  // gets keeps counting after the first GET, so the repeat run's GETs pass straight through the
  // closed gate logic.
  d.remote->beforeRequest = [&](const std::string& method, const std::string&) {
    // Only the first request of the first run waits.
    if (method == "GET" && gets++ == 0) gate.arrive();
  };
  // The callbacks follow the futures: the joiner's after the first run, the
  // starter's after the repeat.
  std::atomic<int> joinerDone{0};
  // -1 tells "starter callback never ran" apart from any pass count.
  std::atomic<int> runsWhenStarterDone{-1};
  auto first = d.store->runSync([&] { runsWhenStarterDone = d.runs.load(); });
  ASSERT_TRUE(gate.waitArrived(1));
  EXPECT_TRUE(d.store->isSyncing());
  auto a = d.store->runSync([&] { ++joinerDone; });
  auto b = d.store->runSync();
  auto c = d.store->runSync();
  // A zero wait confirms the starter is still pending while its first request sits at the gate.
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  gate.open();
  // The joiners settle with the first run; its starter only after the repeat.
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  // One held run plus a single repeat for a, b and c together gives 2, not 4.
  EXPECT_EQ(d.runs.load(), 2);
  EXPECT_EQ(joinerDone.load(), 1);
  // The starter's callback saw 2 passes, so it fired after the repeat rather than after the first
  // run.
  EXPECT_EQ(runsWhenStarterDone.load(), 2);
  EXPECT_FALSE(d.store->isSyncing());
  EXPECT_FALSE(d.store->lastError().has_value());
  // Idle again: a new call starts a run of its own.
  d.run();
  // Two earlier passes plus this fresh run's one.
  EXPECT_EQ(d.runs.load(), 3);
}

// Each case stops the run before any request: nothing is sent, nothing is purged, both profiles
// stay pending, no account is bound, yet profiles are reloaded once.
TEST(SyncStore, EarlyEndsTouchNoTableAndRefreshTheCounters) {
  struct Case {
    const char* name;
    std::function<void(Device&)> arrange;
    SyncError expected;
  };
  // SyncError is built as kind, message and code; the last case differs from the plain refusal
  // only because wipeHeld is set.
  const std::vector<Case> cases = {
      {"offline", [](Device& d) { d.offline = true; }, {"network", "offline", nullptr}},
      {"signed out", [](Device& d) { d.signedIn = false; }, {"auth", "Not authenticated", nullptr}},
      {"the guard keeps the data from this session",
       [](Device& d) { d.guardAnswer = false; },
       {"auth", "Not authenticated", nullptr}},
      {"another account's wipe waits for the learner, who is signed in",
       [](Device& d) {
         d.guardAnswer = false;
         d.wipeHeld = true;
       },
       {"auth", kWipeHeldMessage, kWipeHeldCode}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    d.profile("de");
    d.profile("fr");
    c.arrange(d);
    d.run();
    EXPECT_EQ(d.store->lastError(), c.expected);
    EXPECT_TRUE(d.remote->requests.empty());
    // Two pending rows, one for each profile inserted above, are still reported after the early
    // end.
    EXPECT_EQ(d.store->pendingCount(), 2);
    EXPECT_EQ(d.purges.load(), 0);
    // The reload happens even though the run ended early, which is how the counters get refreshed.
    EXPECT_EQ(d.reloads.load(), 1);
    EXPECT_EQ(d.meta("synced_user_id"), "");
  }
}

TEST(SyncStore, ACompletedRunBindsTheAccountAndClearsAnEarlierError) {
  Device d;
  d.profile("de");
  // Throwing from every request makes the run's very first request fail with the schema-mismatch
  // code.
  d.remote->beforeRequest = [](const std::string&, const std::string&) {
    throw SyncFailure("Could not find the column", 400, "PGRST204");
  };
  d.run();
  EXPECT_EQ(d.store->lastError()->kind, "schema");
  EXPECT_EQ(d.store->lastError()->message,
            "Server schema is incompatible; repair it before retrying.");
  // A failed run binds no account and skips the purge.
  EXPECT_EQ(d.meta("synced_user_id"), "");
  EXPECT_EQ(d.purges.load(), 0);

  d.remote->beforeRequest = nullptr;
  // Clearing the fault and setting the holder's account to the signed-in user lets the second run
  // complete.
  d.holder.setAccount("user-1");
  // A failing purge is logged and does not fail the run.
  d.purge = [] { throw std::runtime_error("disk"); };
  d.run();
  EXPECT_FALSE(d.store->lastError().has_value());
  EXPECT_EQ(d.meta("synced_user_id"), "user-1");
  EXPECT_EQ(d.meta("local_write_owner"), "user-1");
  EXPECT_EQ(d.store->pendingCount(), 0);
  // The in-memory lastSyncAt matches the value persisted in sync_meta.
  EXPECT_EQ(d.store->lastSyncAt(), d.meta("last_sync_at"));
  EXPECT_EQ(d.purges.load(), 1);
  EXPECT_EQ(d.remote->rows("language_profiles").size(), 1u);
}

// The same fault is thrown from every request; whatever the kind, the profile stays pending and
// the store is idle afterwards.
TEST(SyncStore, FailuresAreClassified) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"no answer from the transport",
       [] { throw llm::HttpConnectionError("Could not connect to server"); }, "network"},
      {"backend error", [] { throw SyncFailure("boom", 503); }, "server"},
      {"refused token", [] { throw SyncFailure("JWT expired", 401, "PGRST301"); }, "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    d.profile("de");
    // c is captured by reference; this is fine because the loop variable outlives d.run().
    d.remote->beforeRequest = [&](const std::string&, const std::string&) { c.fault(); };
    d.run();
    ASSERT_TRUE(d.store->lastError().has_value());
    EXPECT_EQ(d.store->lastError()->kind, c.kind);
    EXPECT_EQ(d.store->pendingCount(), 1);
    EXPECT_FALSE(d.store->isSyncing());
  }
}

// The pin itself throws a transport error, so the run is an outage (network) before any request
// exists.
TEST(SyncStore, ARefreshWithoutAnAnswerIsAnOutage) {
  Device d;
  d.profile("de");
  d.onPin = [] {
    throw llm::HttpConnectionError("the session could not be refreshed: Could not connect");
  };
  d.run();
  ASSERT_TRUE(d.store->lastError().has_value());
  EXPECT_EQ(d.store->lastError()->kind, "network");
  EXPECT_TRUE(d.remote->requests.empty());
}

TEST(SyncStore, AnAccountSwitchDuringTheAccountCheckSendsNothing) {
  Device d;
  d.profile("de");
  // The switch happens inside the guard call, so by the time requests would go out the signed-in
  // user is no longer the one the run started for.
  d.duringGuard = [&] { d.switchUser("user-2"); };
  d.run();
  ASSERT_TRUE(d.store->lastError().has_value());
  EXPECT_EQ(d.store->lastError()->kind, "auth");
  EXPECT_TRUE(d.remote->requests.empty());
  EXPECT_EQ(d.meta("synced_user_id"), "");
  EXPECT_EQ(d.store->pendingCount(), 1);
}

TEST(SyncStore, ASignOutDuringTheRunEndsItWithoutBindingTheData) {
  Device d;
  d.holder.setAccount("user-1");
  d.profile("de");
  d.profile("fr");
  // Signs out once the remote has applied the first write, so stillCurrent fails from the next
  // check on.
  d.remote->afterCommit = [&](const std::string&) { d.signedIn = false; };
  d.run();
  ASSERT_TRUE(d.store->lastError().has_value());
  EXPECT_EQ(d.store->lastError()->kind, "auth");
  EXPECT_EQ(d.meta("synced_user_id"), "");
  EXPECT_EQ(d.meta("local_write_owner"), "");
  EXPECT_EQ(d.meta("last_sync_at"), "");
  // Nothing after the sign-out reached the backend: the look-up by language
  // and the first profile's upsert.
  ASSERT_EQ(d.remote->requests.size(), 2u);
  // The last request that reached the remote is the first profile's upsert.
  EXPECT_EQ(d.remote->requests.back().method, "POST");
}

// Two local profiles share a language; the merge keeps the lower id, moves its children across and
// sends a single profile.
TEST(SyncStore, DuplicateProfilesMergeBeforeThePass) {
  Device d;
  // Profiles 3 and 7 for the same language.
  for (int i = 1; i <= 7; ++i) d.profile(i == 3 || i == 7 ? "de" : "l" + std::to_string(i));
  d.db->execute(
      "INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
      "VALUES (7, 'a', 'b', 'c', 0.5)");
  d.run();
  EXPECT_FALSE(d.store->lastError().has_value());
  EXPECT_EQ(scalarInt(*d.db, "SELECT COUNT(*) FROM language_profiles WHERE id = 7"), 0);
  EXPECT_EQ(scalarInt(*d.db, "SELECT profile_id FROM corrections"), 3);
  // The backend got one "de" profile and the moved row pointing at it.
  std::size_t de = 0;
  // Adds the boolean result of each JSON comparison, counting the remote profiles whose lang_code
  // is "de".
  for (const auto& r : d.remote->rows("language_profiles")) de += r["lang_code"] == "de";
  EXPECT_EQ(de, 1u);
  const auto kept = scalarText(*d.db, "SELECT remote_id FROM language_profiles WHERE id = 3");
  ASSERT_EQ(d.remote->rows("corrections").size(), 1u);
  // The moved correction is pushed with the surviving profile's remote id as its parent.
  EXPECT_EQ(d.remote->rows("corrections")[0]["profile_id"], kept);
}

// resetAndResync re-marks every row and clears the cursor before its run starts; reset clears the
// status without scheduling anything.
TEST(SyncStore, ARepushMarksEverythingPendingAndPullsFromTheStart) {
  Device d;
  d.profile("de");
  d.profile("fr");
  d.run();
  ASSERT_EQ(d.store->pendingCount(), 0);
  ASSERT_NE(d.meta("last_sync_at"), "");

  Gate gate;
  // Every request stops at the gate; after open() they all pass.
  d.remote->beforeRequest = [&](const std::string&, const std::string&) { gate.arrive(); };
  auto run = d.store->resetAndResync();
  // Shown before the run's first request.
  EXPECT_EQ(d.store->pendingCount(), 2);
  EXPECT_EQ(d.store->lastSyncAt(), std::nullopt);
  ASSERT_TRUE(gate.waitArrived(1));
  gate.open();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(d.store->pendingCount(), 0);
  // Looks through every recorded query for an updated_at lower bound equal to kEpochCursor, which
  // shows the pull restarted from the beginning.
  bool fromStart = false;
  for (const auto& r : d.remote->requests)
    for (const auto& [name, value] : r.query.filters)
      fromStart |= name == "updated_at" && value == std::string("gt.") + kEpochCursor;
  EXPECT_TRUE(fromStart);
  EXPECT_EQ(d.remote->rows("language_profiles").size(), 2u);

  // Unlike resetAndResync, reset leaves no rows pending and starts no run.
  d.store->reset();
  EXPECT_EQ(d.store->pendingCount(), 0);
  EXPECT_EQ(d.store->lastSyncAt(), std::nullopt);
  // current() returns a pair; .second is the JSON status, and the test pins its full set of keys
  // and their idle values.
  const auto snapshot = d.store->current().second;
  EXPECT_EQ(snapshot,
            (json{{"isSyncing", false},
                  {"lastSyncAt", nullptr},
                  {"pendingCount", 0},
                  {"rejectedCount", 0},
                  {"refused", json::array()},
                  {"unsentCount", 0},
                  {"held", {{"waiting", 0}, {"unfit", 0}, {"tooLarge", 0}, {"conflict", 0}}},
                  {"catchingUp", false},
                  {"lastError", nullptr}}));
}

// Another device's account on the backend: a profile, and `n` corrections,
// as many errors (one per correction) and as many saved words.
void seedAccount(testing::MemoryRemote& remote, int n) {
  // Turns i seconds into an hh:mm:ss time on one fixed day, e.g. i = 130 gives 00:02:10, so rows
  // get strictly increasing updated_at values for any i below 86400.
  auto at = [](int i) {
    char out[40];
    std::snprintf(out, sizeof out, "2026-02-01T%02d:%02d:%02d.000000+00:00", i / 3600,
                  (i / 60) % 60, i % 60);
    return std::string(out);
  };
  // The profile takes offset 0 and row i takes i + 1, so every child is newer than its profile.
  remote.put("language_profiles", {{"id", "P1"},
                                   {"lang_code", "de"},
                                   {"level", "B1"},
                                   {"explanation_lang", "en"},
                                   {"created_at", at(0)},
                                   {"updated_at", at(0)}});
  // For each k, correction Ck and gap Vk sit under P1 and error Ek points at Ck, giving 1 + 3n
  // rows in all.
  for (int i = 0; i < n; ++i) {
    const auto k = std::to_string(i);
    remote.put("corrections", {{"id", "C" + k},
                               {"profile_id", "P1"},
                               {"original", "Ich habe gegangen " + k},
                               {"corrected", "Ich bin gegangen"},
                               {"perceived", "p"},
                               {"confidence", 0.5},
                               {"source_app", nullptr},
                               {"source_event_id", nullptr},
                               {"created_at", at(i + 1)},
                               {"updated_at", at(i + 1)}});
    remote.put("vocabulary_gaps", {{"id", "V" + k},
                                   {"profile_id", "P1"},
                                   {"query_text", "gehen " + k},
                                   {"query_lang", "de"},
                                   {"translation", "to go"},
                                   {"target_lang", "en"},
                                   {"context", nullptr},
                                   {"selected_formality", nullptr},
                                   {"created_at", at(i + 1)},
                                   {"updated_at", at(i + 1)}});
    remote.put("correction_errors", {{"id", "E" + k},
                                     {"correction_id", "C" + k},
                                     {"original_fragment", "habe"},
                                     {"fixed_fragment", "bin"},
                                     {"category", "grammar"},
                                     {"explanation", "Movement verbs take sein."},
                                     {"pattern_key", nullptr},
                                     {"updated_at", at(i + 1)}});
  }
}

// Counts only the four tables seedAccount fills, so a complete pull of seedAccount(n) reads 1 +
// 3n.
std::int64_t rowsOnDevice(data::Connection& db) {
  return scalarInt(db,
                   "SELECT (SELECT COUNT(*) FROM language_profiles) + (SELECT COUNT(*) FROM "
                   "corrections) + (SELECT COUNT(*) FROM vocabulary_gaps) + (SELECT COUNT(*) "
                   "FROM correction_errors)");
}

// A share of 50 rows per table and pass, so 130 rows a table take three passes.
void smallShare(SyncStoreDeps& deps) {
  // Within each 50-row share, rows arrive in pages of 20; 130 rows therefore come as 50, 50 and
  // 30.
  deps.passOptions.pageSize = 20;
  deps.passOptions.maxPulledRowsPerTable = 50;
}

// With 130 rows per table and a 50-row share, one runSync must keep going for three passes, and
// report itself as syncing and catching up while it does.
TEST(SyncStore, ANewDeviceGetsEveryRowFromOneRunThatSaysItIsUnderWay) {
  Device d(smallShare);
  seedAccount(*d.remote, 130);
  // What the status says while a later pass of the run is at work.
  std::atomic<int> checkedInPass{0};
  std::atomic<bool> underWay{true};
  std::atomic<bool> seenEarly{false};
  d.remote->beforeRequest = [&](const std::string&, const std::string&) {
    const int pass = d.runs.load();
    // exchange returns the previous pass, so only the first request of each pass from the second
    // on runs the check.
    if (pass < 2 || checkedInPass.exchange(pass) == pass) return;
    seenEarly = true;
    underWay = underWay && d.store->isSyncing() && d.store->catchingUp();
  };
  d.run();
  // 1 profile plus 3 × 130 children gives 391.
  EXPECT_EQ(rowsOnDevice(*d.db), 1 + 3 * 130);
  // Three passes of one run: nobody asked again.
  EXPECT_EQ(d.runs.load(), 3);
  EXPECT_TRUE(seenEarly.load());
  EXPECT_TRUE(underWay.load());
  EXPECT_FALSE(d.store->isSyncing());
  EXPECT_FALSE(d.store->catchingUp());
  EXPECT_FALSE(d.store->lastError().has_value());
  EXPECT_TRUE(tablesCatchingUp(*d.db).empty());
  EXPECT_EQ(d.store->lastSyncAt(), d.meta("last_sync_at"));
  EXPECT_EQ(d.store->current().second["catchingUp"], false);
}

// Each case leaves rows on the backend, yet ends the run without an error and, while the user is
// still signed in, keeps reporting catching up.
TEST(SyncStore, ARunThatStopsShortEndsWhereGoingOnWouldNotHelpAndSaysRowsAreMissing) {
  struct Case {
    const char* name;
    std::function<void(SyncStoreDeps&)> tune;
    std::function<void(Device&)> arrange;
    int runs;
  };
  const std::vector<Case> cases = {
      {"a backend that always has more: the passes one run may take",
       [](SyncStoreDeps& deps) {
         smallShare(deps);
         deps.maxPassesPerRun = 2;
       },
       [](Device&) {}, 2},
      {"a pass that ran out of time before it moved anything",
       [](SyncStoreDeps& deps) { deps.passOptions.timeLimit = 1ms; },
       [](Device& d) { d.onSessionCheck = [] { std::this_thread::sleep_for(5ms); }; }, 1},
      {"a sign-out right after a pass that stopped at its share", smallShare,
       [](Device& d) {
         // After the first pass the reload signs the user out and resets the store, so the
         // catching-up flag is not asserted for this case.
         d.onReload = [&d] {
           d.signedIn = false;
           d.store->reset();
         };
       },
       1},
      {"the program closing during the second pass", smallShare,
       [](Device& d) {
         d.remote->beforeRequest = [&d](const std::string&, const std::string&) {
           // stop() is called from inside a request of the second pass, so that pass is counted
           // but no third one starts.
           if (d.runs.load() == 2) d.store->stop();
         };
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(c.tune);
    seedAccount(*d.remote, 130);
    c.arrange(d);
    d.run();
    EXPECT_EQ(d.runs.load(), c.runs);
    EXPECT_FALSE(d.store->isSyncing());
    EXPECT_LT(rowsOnDevice(*d.db), 1 + 3 * 130);
    // Nothing failed, and nothing pretends to be done.
    EXPECT_FALSE(d.store->lastError().has_value());
    if (d.signedIn) {
      EXPECT_TRUE(d.store->catchingUp());
      EXPECT_EQ(d.store->current().second["catchingUp"], true);
    }
  }
}

// Held rows wait for their look-up by id, a bounded number of requests a
// pass: the run goes on pass after pass until the look has gone through them
// once, so the deleted ones leave the status without the learner asking, and
// rows still on the backend cost each run one turn, not the run's pass cap.
// Rows just held, read from the backend a moment ago, cost no further pass.
TEST(SyncStore, ARunGoesOnWhileHeldRowsWaitForTheirLookUpAndEndsWithTheTurn) {
  struct Case {
    const char* name;
    int deleted;
    int present;
    std::size_t rowCap;
    int passes;       // of the run after the deletion
    int passesAgain;  // of the run after it
  };
  const std::vector<Case> cases = {
      // 196 deleted rows leave a pass: 50 ids asked together, then each alone.
      {"held rows the backend deleted leave within one run", 500, 1, 0, 3, 1},
      {"held rows still there, answered a row a request, are looked for once a run", 0, 450, 1, 3,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    // Every row points at a correction the remote never has, so each one is held as waiting after
    // the first run.
    const int rows = c.deleted + c.present;
    std::vector<std::string> gone;
    for (int i = 0; i < rows; ++i) {
      char id[16];
      // Zero-padded ids keep E0000 onward in order; the first `deleted` of them are removed from
      // the remote later.
      std::snprintf(id, sizeof id, "E%04d", i);
      if (i < c.deleted) gone.push_back(id);
      // Their correction never comes: they wait for it.
      d.remote->put("correction_errors", {{"id", id},
                                          {"correction_id", "C-missing"},
                                          {"original_fragment", "habe"},
                                          {"fixed_fragment", "bin"},
                                          {"category", "grammar"},
                                          {"explanation", "x"},
                                          {"pattern_key", nullptr},
                                          {"updated_at", "2026-03-01T10:00:00+00:00"}});
    }
    d.run();
    EXPECT_EQ(d.store->held().waiting, rows);
    // Just read from the backend, they wait for the next run's turn.
    EXPECT_EQ(d.runs.load(), 1);
    d.remote->remove("correction_errors", gone);
    d.remote->rowCap = c.rowCap;

    auto runs = d.runs.load();
    d.run();
    // Passes are counted as a difference, because runs accumulates across the Device's lifetime.
    EXPECT_EQ(d.runs.load() - runs, c.passes);
    EXPECT_EQ(d.store->held().waiting, c.present);
    EXPECT_FALSE(d.store->lastError().has_value());
    // After the run, no table is still marked as looking for held rows.
    EXPECT_TRUE(tablesLookingForHeld(*d.db).empty());

    runs = d.runs.load();
    d.run();
    EXPECT_EQ(d.runs.load() - runs, c.passesAgain);
    EXPECT_EQ(d.store->held().waiting, c.present);
  }
}

// A PassTimeUp thrown mid-pass is treated like reaching the share: the run starts another pass and
// finishes with no error.
TEST(SyncStore, AStopAtTheTimeIsCarriedOnLikeAStopAtTheShare) {
  Device d;
  seedAccount(*d.remote, 30);
  // Each pass runs out of its time before its tenth request, as a pass does
  // before the request that would go past its limit.
  int requests = 0;
  d.remote->beforeRequest = [&](const std::string&, const std::string&) {
    // The counter is shared across passes and never reset, so requests 10, 20, and so on throw,
    // whichever pass they fall in.
    if (++requests % 10 == 0) throw PassTimeUp("The sync took longer than 600 s");
  };
  d.run();
  EXPECT_EQ(rowsOnDevice(*d.db), 1 + 3 * 30);
  EXPECT_EQ(d.runs.load(), 2);
  EXPECT_FALSE(d.store->catchingUp());
  EXPECT_FALSE(d.store->lastError().has_value());
}

TEST(SyncStore, RowsThisDeviceCannotShowYetAreCountedByWhy) {
  // A 4096-byte row limit makes the 8000-character originals below too large, while the seeded
  // rows fit.
  Device d([](SyncStoreDeps& deps) { deps.passOptions.maxRowBytes = 4096; });
  seedAccount(*d.remote, 2);
  // A profile this version cannot read, and a correction under it: unfit,
  // and waiting for its parent.
  d.remote->put("language_profiles", {{"id", "P2"},
                                      {"lang_code", "7"},
                                      {"level", "B1"},
                                      {"explanation_lang", "en"},
                                      {"created_at", "2026-02-02T00:00:00.000000+00:00"},
                                      {"updated_at", "2026-02-02T00:00:00.000000+00:00"}});
  // C0 serves as a template; only its id, parent and updated_at change.
  auto orphan = d.remote->row("corrections", "C0");
  orphan["id"] = "C9";
  orphan["profile_id"] = "P2";
  orphan["updated_at"] = "2026-02-02T00:00:00.000000+00:00";
  d.remote->put("corrections", orphan);
  // Two corrections too large for any device.
  for (const char* id : {"C10", "C11"}) {
    auto large = d.remote->row("corrections", "C1");
    large["id"] = id;
    large["original"] = std::string(8000, 'x');
    large["updated_at"] = "2026-02-03T00:00:00.000000+00:00";
    d.remote->put("corrections", large);
  }
  d.run();
  EXPECT_FALSE(d.store->lastError().has_value());
  // HeldCounts is ordered waiting, unfit, tooLarge, with conflict left at 0: C9 waits for P2, P2
  // is unfit, and C10 and C11 are too large.
  EXPECT_EQ(d.store->held(), (HeldCounts{1, 1, 2}));
  // The store's reported counts equal a fresh count taken from the sync_held_rows table.
  EXPECT_EQ(countHeldRows(*d.db), d.store->held());
  EXPECT_EQ(d.store->current().second["held"],
            (json{{"waiting", 1}, {"unfit", 1}, {"tooLarge", 2}, {"conflict", 0}}));
  // A backend edit kept while this device's own too-large change of the row
  // waits is told apart from the rows that wait for a parent.
  d.db->execute(
      "INSERT INTO sync_held_rows (table_name, remote_id, state, reason) VALUES "
      "('corrections', 'C12', 'conflict', 'changed here too')");
  EXPECT_EQ(countHeldRows(*d.db), (HeldCounts{1, 1, 2, 1}));
  d.db->execute("DELETE FROM sync_held_rows WHERE remote_id = 'C12'");
  // Rows held are no rows still to come.
  EXPECT_FALSE(d.store->catchingUp());
  d.store->reset();
  // reset also clears the held counts.
  EXPECT_EQ(d.store->held(), HeldCounts{});
}

// The gate lets a run through only when 30 s or more have passed since the last one it let
// through, counting the boundary: 0 passes, 29999 ms does not, 30000 ms does, 59999 ms (29999
// after that) does not, and 60000 ms does.
TEST(SyncStore, BecomingVisibleStartsARunAtMostEveryThirtySeconds) {
  VisibleRunGate gate;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const std::vector<std::pair<std::chrono::milliseconds, bool>> steps = {
      {0ms, true},     {1ms, false},     {29999ms, false},
      {30000ms, true}, {59999ms, false}, {60000ms, true},
  };
  for (const auto& [at, expected] : steps) {
    SCOPED_TRACE(at.count());
    EXPECT_EQ(gate.pass(t0 + at), expected);
  }
}

}  // namespace
}  // namespace quorvo::sync
