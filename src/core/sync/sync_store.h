#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/account/account_epoch.h"
#include "core/app/store.h"
#include "core/data/sqlite_connection.h"
#include "core/sync/session_pin.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "core/sync/sync_remote.h"

namespace quorvo::sync {

// `sync_meta` `last_sync_at`, as Settings shows it.
std::optional<std::string> loadLastSyncAt(data::Connection& db);
// Pending rows over the synchronised tables, in one statement.
std::int64_t countPendingChanges(data::Connection& db);
// Edits the backend refused for good, kept on this device until dismissed.
std::int64_t countRejectedChanges(data::Connection& db);

// Backend rows this device keeps but cannot show yet, by why they wait.
struct HeldCounts {
  std::int64_t waiting = 0;   // for the row they belong to (a parent not here yet)
  std::int64_t unfit = 0;     // they do not fit this version (a value or code it does not know)
  std::int64_t tooLarge = 0;  // larger than any row may be
  // edited on another device while this device's own change of them is set
  // aside as too large to send; that change is kept and wins once it goes
  std::int64_t conflict = 0;
  std::int64_t total() const { return waiting + unfit + tooLarge + conflict; }
  bool operator==(const HeldCounts&) const = default;
};
// Held pulled rows counted by reason, in one statement.
HeldCounts countHeldRows(data::Connection& db);
// The synchronised tables whose last pull stopped at a bound of its pass
// (rows per pass, rows held) before the backend's last row, in registry order.
std::vector<std::string> tablesCatchingUp(data::Connection& db);

// One refused edit as Settings lists it: the learner's version as it was
// sent, and the backend's reason.
struct RefusedChange {
  std::int64_t id = 0;
  std::string table;
  std::string row;  // JSON text
  std::string code;
  std::string message;
  std::string refusedAt;
  bool operator==(const RefusedChange&) const = default;
};
// The newest `limit` refused edits, newest first.
std::vector<RefusedChange> listRefusedChanges(data::Connection& db, std::int64_t limit);
// The learner has copied (or no longer wants) a refused edit: it leaves the
// list. Answers whether it was there.
bool dismissRefusedChange(data::Connection& db, std::int64_t id);

// Lets "main" becoming visible start a run at most once per `gap`; the first
// time always passes. Thread-safe.
class VisibleRunGate {
 public:
  explicit VisibleRunGate(std::chrono::milliseconds gap = std::chrono::milliseconds(30000))
      : gap_(gap) {}
  // True when a run may start now; the time is then remembered.
  bool pass(std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::chrono::milliseconds gap_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The run's end while a wipe waits for the learner's decision: an "auth" end
// with this code, so the views show the question, not an expired session.
inline constexpr const char* kWipeHeldCode = "wipe-held";
inline constexpr const char* kWipeHeldMessage =
    "Waiting for a decision about the previous account's unsent changes";

struct SyncStoreDeps {
  std::function<std::shared_ptr<data::Connection>()> database;
  // The account switch guard: true when the signed-in session may use the
  // local data.
  std::function<bool()> prepareLocalDataAccess;
  // True while the guard holds another account's wipe back until the learner
  // decides about the former account's unsent rows; empty: never.
  std::function<bool()> wipeHeld;
  // The current session's user, read again from the backend client (which
  // refreshes an expired token first).
  std::function<std::optional<std::string>()> currentUserId;
  // The account the pass runs for, pinned at its start, and how each of its
  // requests reads the current token.
  std::function<std::optional<PinnedSession>()> pinSession;
  // The backend's tables for one pinned session; its requests go through
  // `pinnedTransport`, which also sets the session's server clock.
  std::function<std::unique_ptr<SyncRemote>(const PinnedSession&)> remoteFor;
  // True while the desktop reports no network.
  std::function<bool()> offline;
  // Where the in-memory account stands (the chat threads follow it); the
  // write owner is claimed for it only when it already follows the user.
  const account::AccountEpoch* accountHolder = nullptr;
  // Removes practice material that can no longer be used; empty: nothing.
  std::function<void(data::Connection&)> purgeDegenerateMaterials;
  // Reloads the language profiles the views show.
  std::function<void()> reloadProfiles;
  PassOptions passOptions;
  // A pass that stopped at its share of rows or at its time, or before its
  // look for held rows reached the end of its turn, having moved on, is
  // followed at once by the next one, up to this many passes per run; a
  // backend that never runs out of rows cannot keep a run going for ever. The
  // rest then waits for the next run, and the status says so (rows still to
  // come, or held rows still counted).
  int maxPassesPerRun = 20;
};

// Starts sync runs, keeps at most one in flight, and publishes what Settings
// shows: {isSyncing, lastSyncAt, pendingCount, rejectedCount, unsentCount, refused,
// held, catchingUp, lastError}. A run goes on a worker thread of its own;
// nothing here blocks the caller but `refresh` and `resetAndResync` (a few
// local statements).
//
// A run goes on pass after pass while its last pass stopped short (at its share
// of rows or its time, or with held rows still waiting for their look-up) and
// moved something: a new device gets every row, and held rows the backend
// deleted leave, without anyone asking again. It ends when every table has
// caught up and every look for held rows has reached the end of its turn; when
// a pass moved nothing (the same rows would stop it again); after
// `maxPassesPerRun`; at a failure, a sign-out or `stop`. `catchingUp` then
// still says that rows are missing, until a later run brings them, and held
// rows the look has not reached yet stay in `held`.
class SyncStore : public PublishedStore {
 public:
  explicit SyncStore(SyncStoreDeps deps);
  ~SyncStore() override;
  SyncStore(const SyncStore&) = delete;
  SyncStore& operator=(const SyncStore&) = delete;

  // Starts a run, or joins the one in flight and arms exactly one repeat after
  // it. The future of a joining call settles when the running run ends; the
  // one of the call that started it also waits for the repeat. Never throws:
  // failures end up in `lastError`. `whenDone`, when given, is called on the
  // run's worker just before the future settles; it must not block.
  std::shared_future<void> runSync(std::function<void()> whenDone = {});
  bool prepareLocalDataAccess();
  // The program is closing: no further pass starts, and the pass in flight
  // ends before its next request or write (what it wrote stays). Does not wait.
  void stop();
  // Reads `lastSyncAt`, counts `pendingCount`, `rejectedCount` and `held`,
  // lists `refused`, reads whether tables are `catchingUp`, and sets them together.
  // Throws when the database fails.
  void refresh();
  // Clears what the store shows (sign-out); a run in flight still finishes.
  void reset();
  // Removes one refused edit from the list and refreshes what is shown.
  // Throws when the database fails.
  bool dismissRefused(std::int64_t id);
  // Marks every row pending and drops the cursors, then runs. A failure before
  // the run is thrown and no run starts.
  std::shared_future<void> resetAndResync(std::function<void()> whenDone = {});

  bool isSyncing() const;
  std::optional<std::string> lastSyncAt() const;
  std::int64_t pendingCount() const;
  std::int64_t rejectedCount() const;
  std::vector<RefusedChange> refused() const;
  // Local rows set aside as too large to send (not in `pendingCount`).
  std::int64_t unsentCount() const;
  std::optional<SyncError> lastError() const;
  // Backend rows this device holds but cannot show yet.
  HeldCounts held() const;
  // Rows from the backend are still to come: a table stopped at a bound of its
  // pass, or the last pass stopped at its time.
  bool catchingUp() const;

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  // How a run's pass ended, for the chain.
  struct RunEnd {
    // at its share or its time (rows are still to come), or with held rows
    // still waiting for their look-up
    bool stoppedShort = false;
    bool moved = false;               // it stored, sent or passed something
    std::vector<std::string> tables;  // those not caught up
    // those whose look for held rows by id has not reached the end of its turn
    std::vector<std::string> lookingForHeld;
  };
  void chain();       // the worker: runs, then goes on or repeats while asked
  RunEnd runOnce();   // one run, whatever happens
  RunEnd runSteps();  // the run's steps; throws on failure
  bool goesOn(const RunEnd& end, int passes);
  void refreshQuietly();

  SyncStoreDeps deps_;

  // Published state, under the store's lock.
  bool isSyncing_ = false;
  std::optional<std::string> lastSyncAt_;
  std::int64_t pendingCount_ = 0;
  std::int64_t rejectedCount_ = 0;
  std::vector<RefusedChange> refused_;
  std::int64_t unsentCount_ = 0;
  HeldCounts held_;
  bool catchingUp_ = false;
  // The last pass stopped at its time, so some table may not know it is behind.
  bool stoppedAtTime_ = false;
  std::optional<SyncError> lastError_;

  // The run in flight, under flight_.
  std::mutex flight_;
  bool running_ = false;
  bool repeat_ = false;
  std::shared_ptr<std::promise<void>> current_;
  std::shared_future<void> currentFuture_;
  // Set by a sign-out (`reset`) during a run: the run goes on with no further pass.
  bool cutChain_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::function<void()>> currentWaiters_;
  std::thread worker_;
};

}  // namespace quorvo::sync
