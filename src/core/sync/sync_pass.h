#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/data/sqlite_connection.h"
#include "core/sync/sync_remote.h"

namespace quorvo::sync {

struct SyncStats {
  std::int64_t pushed = 0;
  std::int64_t pulled = 0;
  std::int64_t skipped = 0;
  std::int64_t orphaned = 0;
  // Pending rows the backend refused once too often: no longer sent.
  std::int64_t rejected = 0;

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
  // pulled per table, and the time before each request. The rest of a table
  // waits for the next pass behind its cursor.
  std::int64_t maxPulledRowsPerTable = 10'000;
  std::chrono::milliseconds timeLimit{10 * 60 * 1000};
  // The device's clock, for `last_sync_at`.
  std::function<std::chrono::system_clock::time_point()> now;
  // The backend's clock (the `Date` of its answers); empty, or nothing yet:
  // unknown. A pulled row stamped later than it plus `clockMargin` is skipped,
  // and the table's cursor stays behind it.
  std::function<std::optional<std::chrono::system_clock::time_point>()> serverNow;
  std::chrono::seconds clockMargin{300};
  // Refusals of one pending row, pass after pass, before it is marked rejected.
  int refusalsBeforeRejecting = 3;
  // Ids a table keeps of rows waiting for their parents, and of rows skipped
  // as unfit (each list).
  std::size_t maxRememberedRows = 1000;
};

// The pull position of one table: the last backend row received, its
// `updated_at` in the backend's own text at full precision.
struct PullCursor {
  std::string updatedAt;
  std::string id;
  // When this device received that row (its own clock, ms since the epoch).
  std::int64_t seenAtMs = 0;
  // True once the look-back window behind the cursor was read again after any
  // transaction stamped inside it must have committed: later pulls start at
  // the cursor itself instead of reading that window over and over.
  bool settled = false;
};

inline constexpr const char* kEpochCursor = "1970-01-01T00:00:00.000Z";

std::string pullCursorKey(const std::string& table);
std::string waitingRowsKey(const std::string& table);
// Pulled rows skipped as unfit, with the reason and the schema version they
// were skipped under: fetched again by id once the schema has changed.
std::string skippedRowsKey(const std::string& table);
// Refusals of pending rows by the backend, counted by local id.
std::string pushRefusalsKey(const std::string& table);

std::optional<PullCursor> readPullCursor(data::Connection& local, const std::string& table);
std::optional<std::string> readLastSyncAt(data::Connection& local);
void writeLastSyncAt(data::Connection& local, const std::string& value);

// Pushes every pending row of the synchronised tables, then pulls what changed
// on the backend, table by table in registry order. Throws on a failure that
// concerns the whole pass (transport, auth, the backend's 5xx or schema, the
// local database); a single row that cannot cross is skipped, counted and
// logged. Rows pushed or pulled before a failure keep their new state, and each
// table's cursor only covers rows that were handled. A table that reaches its
// share of the pass ends there and the next table runs; the next pass goes on
// from its cursor.
SyncStats runSyncPass(data::Connection& local, SyncRemote& remote, const PassOptions& options = {});

}  // namespace quorvo::sync
