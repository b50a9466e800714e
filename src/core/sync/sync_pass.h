#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/data/sqlite_connection.h"
#include "core/sync/sync_remote.h"

namespace quorvo::sync {

// What one pass did, row by row. Every row the pass handled counts once, under
// the one outcome it had: `pushed`, `pulled`, `orphaned`, `rejected`, or one of
// the reasons below, whose sum is `skipped`.
struct SyncStats {
  std::int64_t pushed = 0;
  std::int64_t pulled = 0;
  std::int64_t skipped = 0;
  std::int64_t orphaned = 0;
  // Pending rows the backend refused once too often: no longer sent.
  std::int64_t rejected = 0;

  // The rows behind `skipped`:
  // this device held the row already (as new or newer, or a local change wins);
  std::int64_t unchanged = 0;
  // kept until its parent is here (pulled: held; pushed: stays pending);
  std::int64_t waiting = 0;
  // does not fit this program (pulled: held with its reason);
  std::int64_t unfit = 0;
  // larger than any row may be (pulled: held; local: set aside, not sent);
  std::int64_t tooLarge = 0;
  // served outside the range asked for: not applied;
  std::int64_t outOfRange = 0;
  // refused by the backend this time, still pending;
  std::int64_t refused = 0;
  // goes with a later pass (changed while sent, stamped ahead of the clock, no answer);
  std::int64_t later = 0;
  // nothing of this account's: another account's row, a row without an id, an
  // older copy in the same page.
  std::int64_t dropped = 0;
  // a backend edit of a row whose own change here is set aside as too large:
  // held as a conflict; the change here still goes once it fits.
  std::int64_t conflicts = 0;

  bool operator==(const SyncStats&) const = default;
};

struct PassOptions {
  // Rows read, sent and written together; memory stays flat in the row count.
  int pageSize = 200;
  // A backend row is stamped when its transaction starts, so a slow one may
  // commit with a time already behind the cursor: each pull starts this far
  // back and skips what it already holds.
  std::chrono::seconds lookback{5};
  // True while the session the pass was started for is still the signed-in
  // one; asked before every request and every write. Empty: always.
  std::function<bool()> sessionCurrent;
  // The signed-in user the pass runs for: a pulled row that names another
  // owner in `user_id` is dropped. Empty: rows are not checked for an owner.
  std::string userId;
  // Bounds of one pass against a backend that always has one more page: rows
  // read per table (every row an answer holds, also one served outside the
  // range asked for), and the time before each request. The rest of a table
  // waits for the next pass behind its cursor. Rows held for later (waiting
  // for a parent, unfit, a kept edit) never stop a table: each is held, as an
  // entry smaller than the row it stands for.
  std::int64_t maxPulledRowsPerTable = 10'000;
  std::chrono::milliseconds timeLimit{10 * 60 * 1000};
  // The device's clock, for `last_sync_at`.
  std::function<std::chrono::system_clock::time_point()> now;
  // The backend's clock (the `Date` of its answers); empty, or nothing yet:
  // unknown. A pulled row stamped later than it plus `clockMargin` is skipped,
  // and the table's cursor stays behind it. A cursor found ahead of it (the
  // clock stepped back, by any amount) is brought back behind it.
  std::function<std::optional<std::chrono::system_clock::time_point>()> serverNow;
  std::chrono::seconds clockMargin{300};
  // Refusals of one pending row, pass after pass, before it is marked rejected.
  int refusalsBeforeRejecting = 3;
  // The largest row, as JSON, that crosses in either direction. A larger local
  // row is set aside and not sent (until it changes); a larger backend row is
  // held as unfit. An answer the transport cuts off is asked again with fewer
  // rows, down to one.
  std::size_t maxRowBytes = 1024 * 1024;
};

// A place in a table's pull order.
struct PullPosition {
  std::string updatedAt;
  std::string id;  // empty: before every row of that time

  bool operator==(const PullPosition&) const = default;
};

// The pull position of one table: the last backend row received, its
// `updated_at` in the backend's own text at full precision.
struct PullCursor {
  std::string updatedAt;
  std::string id;
  // When this device received that row (its own clock, ms since the epoch).
  std::int64_t seenAtMs = 0;
  // True when nothing behind the cursor needs another read: every row up to it
  // was read at a time when any transaction stamped before it had committed.
  bool settled = false;
  // Rows after this place and up to the cursor were read while a transaction
  // stamped among them might still have been open: they are read once more,
  // when the table has caught up and the look-back time has passed.
  std::optional<PullPosition> recheckFrom;
  // The last pull of the table reached its end (not stopped by a bound).
  bool caughtUp = false;
};

// A backend row this device keeps asking for by id until it is stored.
struct HeldRow {
  std::string remoteId;
  // "waiting" (for its parent), "unfit", or "conflict" (a backend edit of a
  // row whose change here is set aside as too large)
  std::string state;
  std::string reason;
  std::int64_t schemaVersion = 0;
};

inline constexpr const char* kEpochCursor = "1970-01-01T00:00:00.000Z";

std::string pullCursorKey(const std::string& table);
// Rows of `table` held in `sync_held_rows`, by remote id.
std::vector<HeldRow> readHeldRows(data::Connection& local, const std::string& table);
// Tables whose look for held rows by id stopped short of the end of its turn:
// held rows wait for it after the place the last pass stopped at.
std::vector<std::string> tablesLookingForHeld(data::Connection& local);
// Local rows of the synchronised tables set aside as too large to send, as
// they stand (an entry for an older version of a row does not count).
std::int64_t countUnsentRows(data::Connection& local);
// Refusals of pending rows by the backend, counted by local id.
std::string pushRefusalsKey(const std::string& table);

std::optional<PullCursor> readPullCursor(data::Connection& local, const std::string& table);
std::optional<std::string> readLastSyncAt(data::Connection& local);
void writeLastSyncAt(data::Connection& local, const std::string& value);

// Pushes every pending row of the synchronised tables, then pulls what changed
// on the backend, table by table in registry order. Throws on a failure that
// concerns the whole pass (transport, auth, the backend's 5xx or schema, the
// local database); a single row that cannot cross is counted under its
// outcome and, pulled, held in `sync_held_rows` until it can be stored. Rows
// pushed or pulled before a failure keep their new state, and each table's
// cursor only covers rows that were stored or held. A table that reaches a
// bound of the pass ends there and the next table runs; the next pass goes on
// from its cursor.
SyncStats runSyncPass(data::Connection& local, SyncRemote& remote, const PassOptions& options = {});

}  // namespace quorvo::sync
