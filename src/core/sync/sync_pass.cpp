// The rule every bound of the pull keeps: a table's pull cursor passes a
// backend row only once that row is stored, or written to `sync_held_rows` -
// in the same transaction as the cursor's move. A bound that is reached (the
// rows a table may read in one pass, the pass's time) stops the table where it
// stands: it is partial, its cursor stays before the rows it did not handle,
// and the next pass reads them. No bound forgets a row.
//
// What a row becomes is decided once, by `judge`, which reads and writes
// nothing: the write only carries out a row judged storable (and turns into a
// hold a row the local schema's constraints refuse).
//
// A row this version cannot store never stops the rows it can: every row
// judged to be held is held, whatever the table holds already. What is held
// is bounded in bytes, not in rows: an entry is the row's id (no longer than
// `kMaxRemoteIdBytes`, or the row is no row of this backend) and a reason cut
// to `kMaxReasonBytes`, so it is smaller than the backend row it stands for,
// one per row of this account. What a pass spends on held rows is bounded
// too, in requests, whatever the backend's answers: a held row is asked for
// again in full only when it may be stored now (its parent is here, the schema
// changed, or it is a kept edit), `kHeldFetchesPerPass` requests a table a
// pass, and the rest are looked for by id alone, `kHeldChecksPerPass` requests
// a table a pass, so that rows the backend deleted leave. That look goes
// through a table's held rows in turn, in id order: each pass starts at the
// first id not yet settled, and once a turn has reached the last id the next
// one starts at the first. What a pass does not reach stays held for the next
// one, which the run starts at once while a turn stopped short, up to the
// run's pass cap; the next run goes on from there.
//
// A held row leaves `sync_held_rows` only when
// - it is stored (pulled again, or fetched by id);
// - it turns out unchanged (this device holds it as new or newer);
// - it turns out to be nothing of this account's (dropped: another account's
//   row, an older copy);
// - the backend no longer has it (an empty answer to its id asked alone; a
//   refusal, or an empty answer to several ids, proves nothing of one row);
// - the account's data is wiped from this device.
//
// Each row the pass handles has one outcome (`Fate`), counted in one place
// (`tally`); each outcome says where the row goes.
#include "core/sync/sync_pass.h"

#include <algorithm>

#include "core/logs/log.h"
#include "core/sync/conversions.h"
#include "core/sync/pass_internal.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync {

namespace pass_internal {

std::string heldCheckKey(const std::string& table) {
  return "held_checked:" + table;
}

void logSkippedRow(const std::string& table, const std::string& id, const std::string& reason) {
  try {
    json extra = {{"table", table}, {"id", id}, {"reason", reason}};
    logs::warn("sync", "[sync] sync row skipped " +
                           extra.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (...) {
  }
}

bool isConstraintError(const data::SqlError& e) {
  return (e.code() & 0xff) == kSqliteConstraint;
}

std::size_t jsonBytes(const json& value, std::size_t limit) {
  std::size_t total = 0;
  std::vector<const json*> open{&value};
  while (!open.empty() && total <= limit) {
    const json* v = open.back();
    open.pop_back();
    if (v->is_object()) {
      total += 2;
      for (auto it = v->begin(); it != v->end(); ++it) {
        total += it.key().size() + 4;
        open.push_back(&*it);
      }
    } else if (v->is_array()) {
      total += 2;
      for (const auto& item : *v) {
        total += 1;
        open.push_back(&item);
      }
    } else if (v->is_string()) {
      total += v->get_ref<const std::string&>().size() + 2;
    } else {
      total += 24;  // the longest number, true, false, null
    }
  }
  return total;
}

std::string placeholders(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += "$" + std::to_string(first + i);
  }
  return out;
}

std::string inList(const std::vector<std::string>& values) {
  std::string out = "in.(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += quoteFilterValue(values[i]);
  }
  return out + ")";
}

json rowAsJson(const Row& row) {
  json out = json::object();
  const auto& names = row.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& v = row.values()[i];
    if (const auto* n = std::get_if<std::int64_t>(&v))
      out[names[i]] = *n;
    else if (const auto* r = std::get_if<double>(&v))
      out[names[i]] = *r;
    else if (const auto* t = std::get_if<std::string>(&v))
      out[names[i]] = *t;
    else
      out[names[i]] = nullptr;
  }
  return out;
}

SqlValue sqlValueOf(const json& cell) {
  if (cell.is_number_integer()) return cell.get<std::int64_t>();
  if (cell.is_number()) return cell.get<double>();
  if (cell.is_string()) return cell.get<std::string>();
  return data::sqlNull();
}

std::string metaValue(Connection& local, const std::string& key) {
  auto rows = local.select("SELECT value FROM sync_meta WHERE key = $1", {key});
  return rows.empty() ? std::string() : rows.front().text("value");
}

void writeMeta(Connection& local, const std::string& key, const std::string& value) {
  local.execute(
      "INSERT INTO sync_meta (key, value) VALUES ($1, $2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
}

// push every pending row, pull what changed, then move the pass's time on.
SyncStats Pass::run() {
  for (const auto& spec : syncTables()) push(spec);
  removeOnBackend();
  for (const auto& spec : syncTables()) pull(spec);
  recordPassTime();
  return stats_;
}

void Pass::recordPassTime() {
  const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  ensureSession();
  writeLastSyncAt(local_, formatIsoMillis(micros));
}

// Every request and every write goes through here first, so a sign-out or
// another account's sign-in ends the pass before it touches anything more.
void Pass::ensureSession() {
  if (options_.sessionCurrent && !options_.sessionCurrent()) throw notAuthenticated();
}

// Every request of the pass, on top of the session: a pass that has run
// for its whole time ends before it asks for more.
void Pass::beforeRequest() {
  ensureSession();
  if (options_.timeLimit.count() > 0 &&
      std::chrono::steady_clock::now() - started_ >= options_.timeLimit)
    throw PassTimeUp(
        "The sync took longer than " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(options_.timeLimit).count()) +
        " s and was stopped; the rest comes with the next sync");
}

// A local row that cannot go this time, logged with its reason.
void Pass::skipBadRow(const std::string& table, const std::string& id, const std::string& reason,
                      Fate fate) {
  tally(stats_, fate);
  logSkippedRow(table, id, reason);
}

std::int64_t schemaVersionOf(Connection& local) {
  try {
    auto rows = local.select("SELECT COALESCE(MAX(version), 0) AS v FROM _quorvo_migrations");
    return rows.empty() ? 0 : rows.front().integer("v");
  } catch (const data::SqlError&) {
    return 0;
  }
}

}  // namespace pass_internal

using namespace pass_internal;

std::string pullCursorKey(const std::string& table) {
  return "pull_cursor:" + table;
}

std::vector<HeldRow> readHeldRows(Connection& local, const std::string& table) {
  std::vector<HeldRow> rows;
  for (const auto& row :
       local.select("SELECT remote_id, state, reason, schema_version FROM sync_held_rows WHERE "
                    "table_name = $1 ORDER BY remote_id",
                    {table}))
    rows.push_back({row.text("remote_id"), row.text("state"), row.text("reason"),
                    row.integer("schema_version")});
  return rows;
}

std::int64_t countUnsentRows(Connection& local) {
  std::string sql = "SELECT COALESCE(SUM(c), 0) AS c FROM (";
  bool first = true;
  for (const auto& spec : syncTables()) {
    if (!first) sql += " UNION ALL ";
    first = false;
    sql += "SELECT COUNT(*) AS c FROM sync_unsent_rows u JOIN " + spec.table +
           " t ON t.id = u.local_id AND t.updated_at IS u.updated_at AND t.sync_status = "
           "'pending' WHERE u.table_name = '" +
           spec.table + "'";
  }
  sql += ")";
  auto rows = local.select(sql);
  return rows.empty() ? 0 : rows.front().integer("c");
}

std::string pushRefusalsKey(const std::string& table) {
  return "push_refusals:" + table;
}

std::optional<PullCursor> readPullCursor(Connection& local, const std::string& table) {
  auto parsed = json::parse(metaValue(local, pullCursorKey(table)), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto u = parsed.find("updated_at");
  auto id = parsed.find("id");
  if (u == parsed.end() || !u->is_string() || id == parsed.end() || !id->is_string() ||
      !parseTimestamp(u->get<std::string>()))
    return std::nullopt;
  PullCursor cursor;
  cursor.updatedAt = u->get<std::string>();
  cursor.id = id->get<std::string>();
  auto seen = parsed.find("seen_at_ms");
  if (seen != parsed.end() && seen->is_number_integer())
    cursor.seenAtMs = seen->get<std::int64_t>();
  auto settled = parsed.find("settled");
  cursor.settled = settled != parsed.end() && settled->is_boolean() && settled->get<bool>();
  auto caughtUp = parsed.find("caught_up");
  cursor.caughtUp = caughtUp != parsed.end() && caughtUp->is_boolean() && caughtUp->get<bool>();
  auto recheck = parsed.find("recheck_from");
  if (recheck != parsed.end() && recheck->is_object()) {
    auto at = recheck->find("updated_at");
    auto atId = recheck->find("id");
    if (at != recheck->end() && at->is_string() && atId != recheck->end() && atId->is_string())
      cursor.recheckFrom = PullPosition{at->get<std::string>(), atId->get<std::string>()};
  }
  return cursor;
}

std::optional<std::string> readLastSyncAt(Connection& local) {
  auto rows = local.select("SELECT value FROM sync_meta WHERE key = 'last_sync_at'");
  if (rows.empty()) return std::nullopt;
  return rows.front().optionalText("value");
}

void writeLastSyncAt(Connection& local, const std::string& value) {
  writeMeta(local, "last_sync_at", value);
}

SyncStats runSyncPass(Connection& local, SyncRemote& remote, const PassOptions& options) {
  return Pass(local, remote, options).run();
}

}  // namespace quorvo::sync
