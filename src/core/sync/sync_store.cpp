#include "core/sync/sync_store.h"

#include <algorithm>

#include "core/account/account_boundary.h"
#include "core/data/boundary.h"
#include "core/logs/log.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync {

namespace {

using nlohmann::json;

constexpr const char* kTarget = "sync";

void logWith(logs::Level level, const std::string& message, const json& extra) {
  try {
    logs::log(level, kTarget,
              message + " " + extra.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (...) {
  }
}

// Refused edits shown at once; the count stays true. Older ones are not
// dropped: they show as newer ones are dismissed.
constexpr std::int64_t kRefusedShown = 50;

json refusedJson(const std::vector<RefusedChange>& list) {
  json out = json::array();
  for (const auto& r : list) {
    // The row as a value when it reads, else as the text that was stored.
    auto row = json::parse(r.row, nullptr, false);
    out.push_back({{"id", r.id},
                   {"table", r.table},
                   {"row", row.is_discarded() ? json(r.row) : row},
                   {"code", r.code.empty() ? json(nullptr) : json(r.code)},
                   {"message", r.message},
                   {"refusedAt", r.refusedAt}});
  }
  return out;
}

json heldJson(const HeldCounts& held) {
  return {{"waiting", held.waiting},
          {"unfit", held.unfit},
          {"tooLarge", held.tooLarge},
          {"conflict", held.conflict}};
}

// Where each table's pull and its look for held rows stand; a pass that
// changes none of them passed no row.
std::string pullPlaces(data::Connection& db) {
  std::string out;
  for (const auto& spec : syncTables())
    if (auto cursor = readPullCursor(db, spec.table))
      out += spec.table + '\n' + cursor->updatedAt + '\n' + cursor->id + '\n';
  for (const auto& row :
       db.select("SELECT key, value FROM sync_meta WHERE substr(key, 1, 13) = 'held_checked:' "
                 "ORDER BY key"))
    out += row.text("key") + '\n' + row.text("value") + '\n';
  return out;
}

json errorJson(const SyncError& e) {
  json out = {{"kind", e.kind}, {"message", e.message}};
  if (!e.code.is_null()) out["code"] = e.code;
  return out;
}

}  // namespace

std::optional<std::string> loadLastSyncAt(data::Connection& db) {
  auto rows = db.select("SELECT value FROM sync_meta WHERE key = 'last_sync_at'");
  if (rows.empty()) return std::nullopt;
  return rows.front().optionalText("value");
}

namespace {

// One statement over the synchronised tables, so the tables agree.
std::int64_t countRowsWithStatus(data::Connection& db, const char* status) {
  std::string sql = "SELECT COALESCE(SUM(c), 0) AS c FROM (";
  bool first = true;
  for (const auto& spec : syncTables()) {
    if (!first) sql += " UNION ALL ";
    first = false;
    sql += "SELECT COUNT(*) AS c FROM " + spec.table + " WHERE sync_status = $1";
  }
  sql += ")";
  auto rows = db.select(sql, {std::string(status)});
  return rows.empty() ? 0 : rows.front().integer("c");
}

}  // namespace

std::int64_t countPendingChanges(data::Connection& db) {
  return countRowsWithStatus(db, "pending");
}

std::int64_t countRejectedChanges(data::Connection& db) {
  // The list, not the rows' status: the backend's copy may already stand in
  // a refused row's place, and the learner's version is then only here.
  auto rows = db.select("SELECT COUNT(*) AS c FROM sync_refused_rows");
  return rows.empty() ? 0 : rows.front().integer("c");
}

HeldCounts countHeldRows(data::Connection& db) {
  // The pass holds a row too large to read as 'unfit' with the reason
  // "larger than <n> bytes": the reason is where that is told apart.
  HeldCounts counts;
  for (const auto& row :
       db.select("SELECT CASE WHEN state IN ('waiting', 'conflict') THEN state "
                 "WHEN reason LIKE 'larger than % bytes' THEN 'tooLarge' ELSE 'unfit' END AS why, "
                 "COUNT(*) AS c FROM sync_held_rows GROUP BY why")) {
    const auto why = row.text("why");
    auto& field = why == "waiting"    ? counts.waiting
                  : why == "conflict" ? counts.conflict
                  : why == "tooLarge" ? counts.tooLarge
                                      : counts.unfit;
    field += row.integer("c");
  }
  return counts;
}

std::vector<std::string> tablesCatchingUp(data::Connection& db) {
  // A table without a cursor has placed no row yet: either it has none, or
  // the pass that stopped before it says so by its time.
  std::vector<std::string> out;
  for (const auto& spec : syncTables())
    if (auto cursor = readPullCursor(db, spec.table); cursor && !cursor->caughtUp)
      out.push_back(spec.table);
  return out;
}

std::vector<RefusedChange> listRefusedChanges(data::Connection& db, std::int64_t limit) {
  std::vector<RefusedChange> out;
  for (const auto& row :
       db.select("SELECT id, table_name, row_json, code, message, refused_at FROM "
                 "sync_refused_rows ORDER BY id DESC LIMIT $1",
                 {limit}))
    out.push_back({row.integer("id"), row.text("table_name"), row.text("row_json"),
                   row.optionalText("code").value_or(""), row.text("message"),
                   row.text("refused_at")});
  return out;
}

bool dismissRefusedChange(data::Connection& db, std::int64_t id) {
  return db.execute("DELETE FROM sync_refused_rows WHERE id = $1", {id}).rowsAffected > 0;
}

bool VisibleRunGate::pass(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_ && now - *last_ < gap_) return false;
  last_ = now;
  return true;
}

SyncStore::SyncStore(SyncStoreDeps deps) : PublishedStore("syncStore"), deps_(std::move(deps)) {}

SyncStore::~SyncStore() {
  stop();
  std::thread worker;
  {
    std::lock_guard lock(flight_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

json SyncStore::snapshotLocked() const {
  return {{"isSyncing", isSyncing_},
          {"lastSyncAt", lastSyncAt_ ? json(*lastSyncAt_) : json(nullptr)},
          {"pendingCount", pendingCount_},
          {"rejectedCount", rejectedCount_},
          {"refused", refusedJson(refused_)},
          {"unsentCount", unsentCount_},
          {"held", heldJson(held_)},
          {"catchingUp", catchingUp_},
          {"lastError", lastError_ ? errorJson(*lastError_) : json(nullptr)}};
}

bool SyncStore::isSyncing() const {
  std::lock_guard lock(mutex_);
  return isSyncing_;
}

std::optional<std::string> SyncStore::lastSyncAt() const {
  std::lock_guard lock(mutex_);
  return lastSyncAt_;
}

std::int64_t SyncStore::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pendingCount_;
}

std::int64_t SyncStore::rejectedCount() const {
  std::lock_guard lock(mutex_);
  return rejectedCount_;
}

std::vector<RefusedChange> SyncStore::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::int64_t SyncStore::unsentCount() const {
  std::lock_guard lock(mutex_);
  return unsentCount_;
}

std::optional<SyncError> SyncStore::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

HeldCounts SyncStore::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool SyncStore::catchingUp() const {
  std::lock_guard lock(mutex_);
  return catchingUp_;
}

void SyncStore::stop() {
  stopping_ = true;
}

namespace {
void callQuietly(const std::function<void()>& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (...) {
  }
}
}  // namespace

std::shared_future<void> SyncStore::runSync(std::function<void()> whenDone) {
  std::lock_guard lock(flight_);
  if (running_) {
    repeat_ = true;
    if (whenDone) currentWaiters_.push_back(std::move(whenDone));
    return currentFuture_;
  }
  // The worker of an earlier chain has cleared running_ and only settles its
  // futures now, so this join returns at once.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  repeat_ = false;
  cutChain_ = false;
  current_ = std::make_shared<std::promise<void>>();
  currentFuture_ = current_->get_future().share();
  auto whole = std::make_shared<std::promise<void>>();
  auto wholeFuture = whole->get_future().share();
  mutate([&] { isSyncing_ = true; });
  worker_ = std::thread([this, whole, whenDone = std::move(whenDone)] {
    chain();
    callQuietly(whenDone);
    whole->set_value();
  });
  return wholeFuture;
}

void SyncStore::chain() {
  int passes = 0;
  for (;;) {
    const RunEnd end = runOnce();
    ++passes;
    std::shared_ptr<std::promise<void>> finished;
    std::vector<std::function<void()>> waiters;
    bool again = false;
    {
      std::lock_guard lock(flight_);
      finished = std::move(current_);
      waiters.swap(currentWaiters_);
      if (repeat_) {
        // However many calls came during the run, one fresh run follows it;
        // it also carries on what the last pass left.
        repeat_ = false;
        again = true;
        passes = 0;
        // Asked for after any sign-out it followed: carried on like a new run.
        cutChain_ = false;
      } else {
        again = goesOn(end, passes);
      }
      if (again) {
        current_ = std::make_shared<std::promise<void>>();
        currentFuture_ = current_->get_future().share();
      } else {
        running_ = false;
        // Idle only now: the passes of one run show as one sync under way.
        mutate([&] { isSyncing_ = false; });
      }
    }
    for (const auto& waiter : waiters) callQuietly(waiter);
    finished->set_value();
    if (!again) return;
  }
}

bool SyncStore::goesOn(const RunEnd& end, int passes) {
  if (!end.stoppedShort || stopping_ || cutChain_) return false;
  // The tables that stopped it, and with what else the line says.
  auto tables = [&end](json line) {
    line["tables"] = end.tables;
    if (!end.lookingForHeld.empty()) line["lookingForHeld"] = end.lookingForHeld;
    return line;
  };
  if (!end.moved) {
    // The same rows would stop the next pass at the same place.
    logWith(logs::Level::Warn,
            "[sync] a pass stopped before the end and moved nothing; the rest waits for the next "
            "sync",
            tables(json::object()));
    return false;
  }
  if (passes >= deps_.maxPassesPerRun) {
    logWith(logs::Level::Warn,
            "[sync] rows are still coming after the passes one run may take; the rest waits for "
            "the next sync",
            tables({{"passes", passes}}));
    return false;
  }
  logWith(logs::Level::Info, "[sync] the pass stopped at its share; the next one starts now",
          tables({{"pass", passes + 1}}));
  return true;
}

SyncStore::RunEnd SyncStore::runOnce() {
  RunEnd end;
  try {
    end = runSteps();
  } catch (...) {
    const auto failure = std::current_exception();
    bool offline = false;
    try {
      offline = deps_.offline && deps_.offline();
    } catch (...) {
    }
    if (stopping_) {
      // Closing, not failing: what the pass wrote stays, and the next start
      // goes on from there.
      logs::info(kTarget, "[sync] sync stopped: the program is closing");
    } else {
      auto e = classifySyncError(failure, offline);
      json extra = {{"kind", e.kind}};
      extra["code"] = e.code;
      logWith(logs::Level::Warn, "[sync] sync failed", extra);
      mutate([&] { lastError_ = std::move(e); });
    }
    end = {};
  }
  refreshQuietly();
  if (deps_.reloadProfiles) {
    try {
      deps_.reloadProfiles();
    } catch (...) {
    }
  }
  return end;
}

SyncStore::RunEnd SyncStore::runSteps() {
  // The account and token of the whole run are taken once, before the account
  // check binds the local data: a switch of account after this point fails the
  // run instead of sending one account's rows under another's session.
  auto pinned = deps_.pinSession ? deps_.pinSession() : std::nullopt;
  const bool ok = prepareLocalDataAccess();
  auto stillCurrent = pinned ? pinned->stillCurrent : std::function<bool()>{};
  auto current = [&] { return !stillCurrent || stillCurrent(); };
  const bool signedIn = pinned && !pinned->userId.empty() && current();
  if (!ok || !signedIn) {
    // A held wipe is no expired session: the learner is signed in and asked.
    const bool held = !ok && signedIn && deps_.wipeHeld && deps_.wipeHeld();
    mutate([&] {
      lastError_ = held ? SyncError{"auth", kWipeHeldMessage, kWipeHeldCode}
                        : SyncError{"auth", "Not authenticated", nullptr};
    });
    return {};
  }
  const std::string user = pinned->userId;
  if (deps_.offline && deps_.offline()) {
    mutate([&] { lastError_ = SyncError{"network", "offline", nullptr}; });
    return {};
  }
  auto db = deps_.database();
  account::mergeDuplicateProfiles(*db);

  auto ensure = [&] {
    if (!current()) throw notAuthenticated();
  };
  auto remote = deps_.remoteFor(*pinned);
  PassOptions options = deps_.passOptions;
  options.sessionCurrent = [this, stillCurrent] {
    return !stopping_ && (!stillCurrent || stillCurrent());
  };
  options.userId = user;
  if (pinned->serverClock)
    options.serverNow = [clock = pinned->serverClock] { return clock->now(); };
  const auto placesBefore = pullPlaces(*db);
  const auto pendingBefore = countPendingChanges(*db);
  const auto heldBefore = countHeldRows(*db).total();
  SyncStats stats;
  bool timeUp = false;
  try {
    stats = runSyncPass(*db, *remote, options);
  } catch (const PassTimeUp& e) {
    // What the pass stored stays and its cursors stand after it: the next
    // pass goes on from there, as after a table's share.
    timeUp = true;
    logWith(logs::Level::Info, "[sync] sync pass stopped at its time", {{"error", e.what()}});
  }
  if (!timeUp)
    logWith(logs::Level::Info, "[sync] sync complete",
            {{"pushed", stats.pushed},
             {"pulled", stats.pulled},
             {"skipped", stats.skipped},
             {"orphaned", stats.orphaned},
             {"rejected", stats.rejected},
             {"unchanged", stats.unchanged},
             {"waiting", stats.waiting},
             {"unfit", stats.unfit},
             {"tooLarge", stats.tooLarge},
             {"outOfRange", stats.outOfRange},
             {"refused", stats.refused},
             {"later", stats.later},
             {"dropped", stats.dropped}});

  ensure();
  if (deps_.accountHolder) {
    const auto snap = deps_.accountHolder->snapshot();
    if (snap.accountId == user)
      account::claimWriteOwner(*db, data::BoundaryToken{user, snap.accountEpoch});
  }
  ensure();
  account::setSyncedUserId(*db, user);
  mutate([&] { lastError_.reset(); });

  if (deps_.purgeDegenerateMaterials) {
    try {
      deps_.purgeDegenerateMaterials(*db);
    } catch (const std::exception& e) {
      logWith(logs::Level::Warn, "[sync] degenerate purge failed", {{"error", e.what()}});
    } catch (...) {
      logWith(logs::Level::Warn, "[sync] degenerate purge failed", {{"error", "unknown error"}});
    }
  }

  RunEnd end;
  end.tables = tablesCatchingUp(*db);
  end.lookingForHeld = tablesLookingForHeld(*db);
  end.stoppedShort = timeUp || !end.tables.empty() || !end.lookingForHeld.empty();
  end.moved = stats.pushed > 0 || stats.pulled > 0 || pullPlaces(*db) != placesBefore ||
              countPendingChanges(*db) < pendingBefore || countHeldRows(*db).total() < heldBefore;
  mutate([&] { stoppedAtTime_ = timeUp; });
  return end;
}

bool SyncStore::prepareLocalDataAccess() {
  return deps_.prepareLocalDataAccess ? deps_.prepareLocalDataAccess() : true;
}

void SyncStore::refresh() {
  auto db = deps_.database();
  std::optional<std::string> last;
  std::int64_t pending = 0;
  std::int64_t rejected = 0;
  std::vector<RefusedChange> refused;
  std::int64_t unsent = 0;
  HeldCounts held;
  bool behind = false;
  // All read in one transaction, so they agree with each other.
  db->transaction([&] {
    last = loadLastSyncAt(*db);
    pending = countPendingChanges(*db);
    rejected = countRejectedChanges(*db);
    refused = listRefusedChanges(*db, kRefusedShown);
    // Set aside as too large: pending, but not waiting for a sync.
    unsent = countUnsentRows(*db);
    pending = std::max<std::int64_t>(0, pending - unsent);
    held = countHeldRows(*db);
    behind = !tablesCatchingUp(*db).empty();
  });
  mutate([&] {
    lastSyncAt_ = std::move(last);
    pendingCount_ = pending;
    rejectedCount_ = rejected;
    refused_ = std::move(refused);
    unsentCount_ = unsent;
    held_ = held;
    catchingUp_ = behind || stoppedAtTime_;
  });
}

bool SyncStore::dismissRefused(std::int64_t id) {
  const bool removed = dismissRefusedChange(*deps_.database(), id);
  refresh();
  return removed;
}

void SyncStore::refreshQuietly() {
  try {
    refresh();
  } catch (...) {
  }
}

void SyncStore::reset() {
  mutate([&] {
    lastSyncAt_.reset();
    pendingCount_ = 0;
    rejectedCount_ = 0;
    refused_.clear();
    unsentCount_ = 0;
    held_ = {};
    catchingUp_ = false;
    stoppedAtTime_ = false;
    lastError_.reset();
  });
  // A sign-out: the run in flight finishes its pass and goes no further.
  std::lock_guard lock(flight_);
  cutChain_ = true;
}

std::shared_future<void> SyncStore::resetAndResync(std::function<void()> whenDone) {
  logs::info(kTarget, "[sync] resetting sync state and re-pushing everything");
  account::resetSyncState(*deps_.database());
  refresh();
  return runSync(std::move(whenDone));
}

}  // namespace quorvo::sync
