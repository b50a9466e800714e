#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  bool waitArrived(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }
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
  std::shared_ptr<data::Connection> db{data::testing::openMigrated(dir)};
  std::shared_ptr<testing::MemoryRemote> remote = std::make_shared<testing::MemoryRemote>();
  std::atomic<bool> offline{false};
  std::atomic<bool> signedIn{true};
  std::atomic<bool> guardAnswer{true};
  std::atomic<bool> wipeHeld{false};
  std::atomic<int> runs{0};
  std::atomic<int> purges{0};
  std::atomic<int> reloads{0};
  std::function<void()> purge;
  std::function<void()> duringGuard;
  std::function<void()> onPin;
  std::mutex userMutex;
  std::string user = "user-1";
  account::AccountEpoch holder;

  std::string userNow() {
    std::lock_guard lock(userMutex);
    return user;
  }
  void switchUser(const std::string& to) {
    std::lock_guard lock(userMutex);
    user = to;
  }
  std::unique_ptr<SyncStore> store;

  Device() {
    SyncStoreDeps deps;
    deps.database = [this] { return db; };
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
    deps.pinSession = [this]() -> std::optional<PinnedSession> {
      if (onPin) onPin();
      if (!signedIn) return std::nullopt;
      const auto pinned = userNow();
      PinnedSession out;
      out.userId = pinned;
      out.accessToken = "token";
      out.stillCurrent = [this, pinned] { return signedIn.load() && userNow() == pinned; };
      return out;
    };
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
    deps.reloadProfiles = [this] { ++reloads; };
    store = std::make_unique<SyncStore>(std::move(deps));
  }

  std::int64_t profile(const std::string& lang) {
    return db
        ->execute(
            "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, "
            "'B1', 'en')",
            {lang})
        .lastInsertId;
  }
  std::string meta(const std::string& key) {
    return scalarText(*db, "SELECT COALESCE(MAX(value), '') FROM sync_meta WHERE key = $1", {key});
  }
  void run() { ASSERT_EQ(store->runSync().wait_for(10s), std::future_status::ready); }
};

TEST(SyncStore, CallsDuringARunGiveExactlyOneRepeat) {
  Device d;
  Gate gate;
  std::atomic<int> gets{0};
  d.remote->beforeRequest = [&](const std::string& method, const std::string&) {
    // Only the first request of the first run waits.
    if (method == "GET" && gets++ == 0) gate.arrive();
  };
  // The callbacks follow the futures: the joiner's after the first run, the
  // starter's after the repeat.
  std::atomic<int> joinerDone{0};
  std::atomic<int> runsWhenStarterDone{-1};
  auto first = d.store->runSync([&] { runsWhenStarterDone = d.runs.load(); });
  ASSERT_TRUE(gate.waitArrived(1));
  EXPECT_TRUE(d.store->isSyncing());
  auto a = d.store->runSync([&] { ++joinerDone; });
  auto b = d.store->runSync();
  auto c = d.store->runSync();
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  gate.open();
  // The joiners settle with the first run; its starter only after the repeat.
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(d.runs.load(), 2);
  EXPECT_EQ(joinerDone.load(), 1);
  EXPECT_EQ(runsWhenStarterDone.load(), 2);
  EXPECT_FALSE(d.store->isSyncing());
  EXPECT_FALSE(d.store->lastError().has_value());
  // Idle again: a new call starts a run of its own.
  d.run();
  EXPECT_EQ(d.runs.load(), 3);
}

TEST(SyncStore, EarlyEndsTouchNoTableAndRefreshTheCounters) {
  struct Case {
    const char* name;
    std::function<void(Device&)> arrange;
    SyncError expected;
  };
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
    EXPECT_EQ(d.store->pendingCount(), 2);
    EXPECT_EQ(d.purges.load(), 0);
    EXPECT_EQ(d.reloads.load(), 1);
    EXPECT_EQ(d.meta("synced_user_id"), "");
  }
}

TEST(SyncStore, ACompletedRunBindsTheAccountAndClearsAnEarlierError) {
  Device d;
  d.profile("de");
  d.remote->beforeRequest = [](const std::string&, const std::string&) {
    throw SyncFailure("Could not find the column", 400, "PGRST204");
  };
  d.run();
  EXPECT_EQ(d.store->lastError()->kind, "schema");
  EXPECT_EQ(d.store->lastError()->message,
            "Server schema is incompatible; repair it before retrying.");
  EXPECT_EQ(d.meta("synced_user_id"), "");
  EXPECT_EQ(d.purges.load(), 0);

  d.remote->beforeRequest = nullptr;
  d.holder.setAccount("user-1");
  // A failing purge is logged and does not fail the run.
  d.purge = [] { throw std::runtime_error("disk"); };
  d.run();
  EXPECT_FALSE(d.store->lastError().has_value());
  EXPECT_EQ(d.meta("synced_user_id"), "user-1");
  EXPECT_EQ(d.meta("local_write_owner"), "user-1");
  EXPECT_EQ(d.store->pendingCount(), 0);
  EXPECT_EQ(d.store->lastSyncAt(), d.meta("last_sync_at"));
  EXPECT_EQ(d.purges.load(), 1);
  EXPECT_EQ(d.remote->rows("language_profiles").size(), 1u);
}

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
    d.remote->beforeRequest = [&](const std::string&, const std::string&) { c.fault(); };
    d.run();
    ASSERT_TRUE(d.store->lastError().has_value());
    EXPECT_EQ(d.store->lastError()->kind, c.kind);
    EXPECT_EQ(d.store->pendingCount(), 1);
    EXPECT_FALSE(d.store->isSyncing());
  }
}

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
  EXPECT_EQ(d.remote->requests.back().method, "POST");
}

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
  for (const auto& r : d.remote->rows("language_profiles")) de += r["lang_code"] == "de";
  EXPECT_EQ(de, 1u);
  const auto kept = scalarText(*d.db, "SELECT remote_id FROM language_profiles WHERE id = 3");
  ASSERT_EQ(d.remote->rows("corrections").size(), 1u);
  EXPECT_EQ(d.remote->rows("corrections")[0]["profile_id"], kept);
}

TEST(SyncStore, ARepushMarksEverythingPendingAndPullsFromTheStart) {
  Device d;
  d.profile("de");
  d.profile("fr");
  d.run();
  ASSERT_EQ(d.store->pendingCount(), 0);
  ASSERT_NE(d.meta("last_sync_at"), "");

  Gate gate;
  d.remote->beforeRequest = [&](const std::string&, const std::string&) { gate.arrive(); };
  auto run = d.store->resetAndResync();
  // Shown before the run's first request.
  EXPECT_EQ(d.store->pendingCount(), 2);
  EXPECT_EQ(d.store->lastSyncAt(), std::nullopt);
  ASSERT_TRUE(gate.waitArrived(1));
  gate.open();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(d.store->pendingCount(), 0);
  bool fromStart = false;
  for (const auto& r : d.remote->requests)
    for (const auto& [name, value] : r.query.filters)
      fromStart |= name == "updated_at" && value == std::string("gt.") + kEpochCursor;
  EXPECT_TRUE(fromStart);
  EXPECT_EQ(d.remote->rows("language_profiles").size(), 2u);

  d.store->reset();
  EXPECT_EQ(d.store->pendingCount(), 0);
  EXPECT_EQ(d.store->lastSyncAt(), std::nullopt);
  const auto snapshot = d.store->current().second;
  EXPECT_EQ(snapshot, (json{{"isSyncing", false},
                            {"lastSyncAt", nullptr},
                            {"pendingCount", 0},
                            {"rejectedCount", 0},
                            {"refused", json::array()},
                            {"unsentCount", 0},
                            {"lastError", nullptr}}));
}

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
