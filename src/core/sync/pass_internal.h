#pragma once

// The parts of one sync pass, each in a file of its own; the rule they keep
// together is written at the top of sync_pass.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/sqlite_connection.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "core/sync/sync_remote.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync::pass_internal {

using data::Connection;
using data::Row;
using data::SqlValue;
using data::SqlValues;
using nlohmann::json;

inline constexpr int kSqliteConstraint = 19;

// What became of one row the pass handled, and so where it goes.
enum class Fate {
  Pushed,          // sent and stored by the backend: synced
  Stored,          // pulled and written to its table: the cursor may pass it
  Unchanged,       // this device holds it already (as new or newer), or a local change wins
  Orphaned,        // a local row whose parent is gone: marked synced, never sent
  WaitsForParent,  // pushed: stays pending; pulled: held as 'waiting', asked for by id
  Unfit,           // pushed: stays pending; pulled: held as 'unfit' with its reason
  TooLarge,        // local: set aside in sync_unsent_rows; pulled: held as 'unfit'
  OutOfRange,      // served behind the range asked for: not applied; that range was read
  Refused,         // the backend refused it this time: stays pending
  Rejected,        // refused once too often: kept here as rejected
  Later,           // comes with a later pass: changed while sent, ahead of the clock
  Dropped,         // nothing of this account's: another's row, no id, an older copy
  Conflict,        // pulled: a backend edit of a row whose change here is set aside as too
                   // large: held as 'conflict' and asked for again; the change here still
                   // goes once it fits
};

const char* fateName(Fate fate);

// What becomes of one pulled row, and why when it is not stored. A row that
// waits names the parent it waits for; a row judged storable carries its
// values as this device stores them.
struct Verdict {
  Verdict() = default;
  Verdict(Fate f, std::string why, std::string table = {}, std::string id = {})
      : fate(f), reason(std::move(why)), parentTable(std::move(table)), parentId(std::move(id)) {}

  Fate fate = Fate::Stored;
  std::string reason;
  std::string parentTable;
  std::string parentId;
  SqlValues values;
};

std::string heldCheckKey(const std::string& table);

// The one place outcomes become stats: each row under one field.
void tally(SyncStats& stats, Fate fate, std::int64_t n = 1);

// Ids or keys in one in.(...) filter: the request line stays well inside the
// 8 KB that servers and proxies accept.
inline constexpr std::size_t kMaxInValues = 50;

// The bounds of one held row's entry (see the rule at the top).
inline constexpr std::size_t kMaxRemoteIdBytes = 128;

inline constexpr std::size_t kMaxReasonBytes = 200;

// Requests a pass spends per table looking for held rows the backend may have
// deleted, up to 50 ids each. Only an empty answer to one id asked alone
// proves a row gone, so a deleted row costs a request of its own and a share
// of its group's: a pass lets some 196 deleted rows go, or settles 10,000
// still there. What the requests do not settle is held back, never dropped:
// the turn's place stays before the first id not yet settled, and the run's
// next pass (or, past the run's pass cap, the next run) asks from there.
inline constexpr int kHeldChecksPerPass = 200;

// Requests a pass spends per table fetching in full the held rows that may be
// stored now (as many as a table's share of rows at 50 ids each); the rest
// stay held and are fetched by the next pass.
inline constexpr int kHeldFetchesPerPass = 200;

std::string cutReason(const std::string& reason);

void logSkippedRow(const std::string& table, const std::string& id, const std::string& reason);

bool isConstraintError(const data::SqlError& e);

// About what `value` takes as JSON text, counted without recursion (a value
// may nest deeper than a stack), and no further than just past `limit`.
std::size_t jsonBytes(const json& value, std::size_t limit);

std::string placeholders(std::size_t first, std::size_t count);

std::string inList(const std::vector<std::string>& values);

json rowAsJson(const Row& row);

SqlValue sqlValueOf(const json& cell);

std::string metaValue(Connection& local, const std::string& key);

void writeMeta(Connection& local, const std::string& key, const std::string& value);

// The local schema's version (0 when unknown); a row held as unfit under
// another one may be stored now.
std::int64_t schemaVersionOf(Connection& local);

// ---- push ----
struct Outgoing {
  std::int64_t localId = 0;
  json payload;
  // The row's columns and updated_at as read for the upload: it is marked
  // synced only while it still holds them.
  SqlValues read;
};

// Local parents of one page: id -> {remote_id, sync_status}.
using ParentRows =
    std::map<std::string, std::unordered_map<std::int64_t, std::pair<std::string, std::string>>>;

// What one page of pending rows becomes: rows ready to send (with their
// backend id), rows that still need one, and rows that cannot go.
struct PushPlan {
  std::vector<Outgoing> ready;
  std::vector<Outgoing> withoutId;
  std::vector<std::int64_t> orphans;
  std::vector<std::pair<std::int64_t, std::string>> newIds;
  // Rows larger than any row may be, with the updated_at they were read at.
  std::vector<std::pair<std::int64_t, SqlValue>> tooLarge;
};

struct KeyLookup {
  // key value -> id of the oldest backend row holding it
  std::map<std::string, std::string> found;
  // key values the bounded reads could not settle
  std::set<std::string> unsure;
};

// ---- pull ----
struct LocalRow {
  std::int64_t id = 0;
  std::string updatedAt;
  std::string status;
  // Pending, and set aside as too large to send as it stands.
  bool setAside = false;
};

using RemoteParents = std::map<std::string, std::unordered_map<std::string, std::int64_t>>;

// The held rows of the table being pulled: how many there are (nothing to
// release while there are none).
struct Held {
  std::int64_t count = 0;
};

// One pass's look for held rows the backend may have deleted: the requests it
// has left, the ids whose turn is done, and those proven gone.
struct HeldLook {
  int requestsLeft = kHeldChecksPerPass;
  std::set<std::string> settled;
  std::vector<std::string> gone;
};

// Counts of one page by outcome, for the pass's stats and one log line.
struct PageTally {
  std::map<Fate, std::int64_t> counts;
  std::vector<json> samples;  // a few of the rows not stored, with their reason
  void add(Fate fate, const std::string& id, const std::string& reason) {
    counts[fate] += 1;
    if (fate != Fate::Stored && fate != Fate::Unchanged && samples.size() < 3)
      samples.push_back({{"id", id}, {"reason", reason}});
  }
  std::int64_t of(Fate fate) const {
    auto it = counts.find(fate);
    return it == counts.end() ? 0 : it->second;
  }
  void into(SyncStats& stats) const {
    for (const auto& [fate, n] : counts) tally(stats, fate, n);
  }
};

enum class PageEnd { More, Later, NoPlace };

class Pass {
 public:
  Pass(Connection& local, SyncRemote& remote, const PassOptions& options)
      : local_(local), remote_(remote), options_(options) {
    if (options_.pageSize < 1) options_.pageSize = 1;
    pushPageSize_ = options_.pageSize;
  }

  // push every pending row, pull what changed, then move the pass's time on.
  SyncStats run();

 private:
  // ---- The pass as a whole: session, time, its own time stamp.
  void recordPassTime();
  void ensureSession();
  void beforeRequest();
  void skipBadRow(const std::string& table, const std::string& id, const std::string& reason,
                  Fate fate = Fate::Unfit);

  // ---- One judgement of a pulled row (row_judgement.cpp).
  std::string tooLargeReason() const;
  static std::string idOf(const json& r);
  static std::unordered_map<std::string, std::size_t> lastIndexById(const json& page);
  Verdict judge(const SyncTableSpec& spec, const json& r,
                const std::unordered_map<std::string, LocalRow>& locals,
                const RemoteParents& parents) const;

  // ---- Push: plan, send, refusals, rows set aside (sync_push.cpp).
  ParentRows loadLocalParents(const SyncTableSpec& spec, const std::vector<json>& rows);
  void push(const SyncTableSpec& spec);
  void pushPage(const SyncTableSpec& spec, const std::vector<json>& rows);
  PushPlan planPush(const SyncTableSpec& spec, const std::vector<json>& rows);
  void setAsideTooLarge(const SyncTableSpec& spec,
                        const std::vector<std::pair<std::int64_t, SqlValue>>& rows);
  void markOrphans(const SyncTableSpec& spec, const std::vector<std::int64_t>& orphans);
  static void giveFreshIds(PushPlan& plan);
  void keepNewIds(const SyncTableSpec& spec,
                  const std::vector<std::pair<std::int64_t, std::string>>& newIds);
  void adoptByNaturalKey(const SyncTableSpec& spec, std::vector<Outgoing>& withoutId,
                         std::vector<Outgoing>& withId);
  KeyLookup oldestByKey(const SyncTableSpec& spec, const std::string& key,
                        const std::set<std::string>& values);
  void sendBatch(const SyncTableSpec& spec, std::vector<Outgoing>& batch);
  void sendInParts(const SyncTableSpec& spec, std::vector<Outgoing>& batch, bool oneByOne);
  std::map<std::int64_t, int> readRefusals(const SyncTableSpec& spec);
  void writeRefusals(const SyncTableSpec& spec);
  void refused(const SyncTableSpec& spec, const Outgoing& out, const SyncFailure& e);
  void holdWaiting(const SyncTableSpec& spec, const std::string& remoteId);
  static std::string refusalCode(const SyncFailure& e);
  void keepRefused(const SyncTableSpec& spec, const Outgoing& out, const std::string& code,
                   const std::string& message);
  static void logRejected(const SyncTableSpec& spec, std::int64_t id, const std::string& reason);
  bool markSyncedIfUnchanged(const SyncTableSpec& spec, const Outgoing& out,
                             const std::string& remoteId, const std::string& updatedAt);
  void markPushed(const SyncTableSpec& spec, const std::vector<Outgoing>& batch,
                  const json& stored);
  void removeOnBackend();

  // ---- Held rows: settle, fetch by id, look for, forget (sync_held_rows.cpp).
  static bool holds(Fate fate);
  static const char* heldState(Fate fate);
  void pull(const SyncTableSpec& spec);
  std::int64_t heldCount(const SyncTableSpec& spec);
  void settleHeld(const SyncTableSpec& spec, const std::string& remoteId, const Verdict& verdict,
                  Held& held);
  void settleHeld(const SyncTableSpec& spec, const std::string& remoteId, Fate fate,
                  const std::string& reason, Held& held);
  void fetchHeld(const SyncTableSpec& spec, Held& held);
  void checkHeldExist(const SyncTableSpec& spec, Held& held);
  void stillThere(const SyncTableSpec& spec, const std::vector<std::string>& part, HeldLook& look);
  void forget(const SyncTableSpec& spec, const std::vector<std::string>& ids, Held& held);
  void fetchByIds(const SyncTableSpec& spec, const std::vector<std::string>& part, Held& held,
                  int& requestsLeft);
  static void logPage(const SyncTableSpec& spec, const char* what, const PageTally& tally);

  // ---- The pull cursor: keyset pages, recheck, bring-back (sync_pull_cursor.cpp).
  Verdict storeIfFit(const SyncTableSpec& spec, const json& r,
                     const std::unordered_map<std::string, LocalRow>& locals,
                     const RemoteParents& parents);
  static bool after(const PullPosition& row, const PullPosition& at);
  SelectQuery pageQuery(const SyncTableSpec& spec, const PullPosition& from, int limit) const;
  static PullPosition positionAt(const PullCursor& cursor);
  std::optional<std::int64_t> serverMicros() const;
  void pullChanged(const SyncTableSpec& spec, Held& held, bool mayBringBack = true);
  static void checkKeysetOrder(const SyncTableSpec& spec, const json& page);
  template <typename Save>
  PageEnd applyPulledPage(const SyncTableSpec& spec, json& page, PullPosition& from,
                          PullCursor& cursor, Held& held, bool& rechecking, Save& save);
  void noteReadTime(PullCursor& cursor, const std::optional<PullPosition>& cursorBeforePage);
  bool holdTooLargeHead(const SyncTableSpec& spec, PullPosition& from, PullCursor& cursor,
                        Held& held);
  static bool before(const PullPosition& a, const PullPosition& b);
  static bool sameCursor(const PullCursor& a, const PullCursor& b);
  void logPartial(const SyncTableSpec& spec, std::int64_t rows, const char* why);
  static void logBackendFault(const SyncTableSpec& spec, std::size_t rows);
  static std::optional<PullPosition> positionOf(const json& row);
  bool aheadOfServer(const std::string& updatedAt) const;
  bool bringCursorBack(const SyncTableSpec& spec, const std::optional<PullCursor>& stored);
  static std::pair<std::string, std::string> keysetAfter(const PullPosition& at);
  std::int64_t nowMs() const;
  void writeCursor(const std::string& table, const PullCursor& cursor);
  std::unordered_map<std::string, LocalRow> localRowsOf(const SyncTableSpec& spec,
                                                        const json& page);
  RemoteParents localParentsOf(const SyncTableSpec& spec, const json& page);

  Connection& local_;
  SyncRemote& remote_;
  PassOptions options_;
  SyncStats stats_;
  int pushPageSize_ = options_.pageSize;
  std::map<std::int64_t, int> refusals_;
  // The table being pushed: its rows set aside as too large, with the
  // updated_at they had then.
  std::map<std::int64_t, std::string> unsent_;
  const std::int64_t schemaVersion_ = schemaVersionOf(local_);
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace quorvo::sync::pass_internal
