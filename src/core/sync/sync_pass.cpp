#include "core/sync/sync_pass.h"

#include <map>
#include <set>
#include <unordered_map>

#include "core/data/uuid.h"
#include "core/logs/log.h"
#include "core/sync/conversions.h"
#include "core/sync/row_checks.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync {

namespace {

using data::Connection;
using data::Row;
using data::SqlValue;
using data::SqlValues;
using nlohmann::json;

constexpr int kSqliteConstraint = 19;
// Ids or keys in one in.(...) filter: the request line stays well inside the
// 8 KB that servers and proxies accept.
constexpr std::size_t kMaxInValues = 50;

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

bool cursorBefore(const PullCursor& a, const PullCursor& b) {
  const auto ta = parseTimestamp(a.updatedAt);
  const auto tb = parseTimestamp(b.updatedAt);
  if (ta != tb) return ta < tb;
  return a.id < b.id;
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

class Pass {
 public:
  Pass(Connection& local, SyncRemote& remote, const PassOptions& options)
      : local_(local), remote_(remote), options_(options) {
    if (options_.pageSize < 1) options_.pageSize = 1;
  }

  // push every pending row, pull what changed, then move the pass's time on.
  SyncStats run() {
    for (const auto& spec : syncTables()) push(spec);
    for (const auto& spec : syncTables()) pull(spec);
    recordPassTime();
    return stats_;
  }

 private:
  void recordPassTime() {
    const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    ensureSession();
    writeLastSyncAt(local_, formatIsoMillis(micros));
  }

  // Every request and every write goes through here first, so a sign-out or
  // another account's sign-in ends the pass before it touches anything more.
  void ensureSession() {
    if (options_.sessionCurrent && !options_.sessionCurrent()) throw notAuthenticated();
  }

  // Every request of the pass, on top of the session: a pass that has run
  // for its whole time ends before it asks for more.
  void beforeRequest() {
    ensureSession();
    if (options_.timeLimit.count() > 0 &&
        std::chrono::steady_clock::now() - started_ >= options_.timeLimit)
      throw SyncFailure(
          "The sync took longer than " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(options_.timeLimit).count()) +
          " s and was stopped; the rest comes with the next sync");
  }

  void skipBadRow(const std::string& table, const std::string& id, const std::string& reason) {
    stats_.skipped += 1;
    logSkippedRow(table, id, reason);
  }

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

  ParentRows loadLocalParents(const SyncTableSpec& spec, const std::vector<json>& rows) {
    std::map<std::string, std::set<std::int64_t>> wanted;
    for (const auto& row : rows)
      for (const auto& fk : spec.foreignKeys) {
        const auto& v = row[fk.column];
        auto parent = parentTableOf(fk, row);
        if (parent && v.is_number_integer()) wanted[*parent].insert(v.get<std::int64_t>());
      }
    ParentRows parents;
    for (const auto& [table, ids] : wanted) {
      SqlValues values(ids.begin(), ids.end());
      auto found = local_.select("SELECT id, remote_id, sync_status FROM " + table +
                                     " WHERE id IN (" + placeholders(1, values.size()) + ")",
                                 values);
      auto& map = parents[table];
      for (const auto& r : found)
        map[r.integer("id")] = {r.optionalText("remote_id").value_or(""), r.text("sync_status")};
    }
    return parents;
  }

  void push(const SyncTableSpec& spec) {
    std::int64_t lastId = 0;
    for (;;) {
      auto page =
          local_.select("SELECT * FROM " + spec.table +
                            " WHERE sync_status = 'pending' AND id > $1 ORDER BY id LIMIT $2",
                        {lastId, std::int64_t{options_.pageSize}});
      if (page.empty()) return;
      lastId = page.back().integer("id");
      std::vector<json> rows;
      rows.reserve(page.size());
      for (const auto& r : page) rows.push_back(rowAsJson(r));
      pushPage(spec, rows);
    }
  }

  // What one page of pending rows becomes: rows ready to send (with their
  // backend id), rows that still need one, and rows that cannot go.
  struct PushPlan {
    std::vector<Outgoing> ready;
    std::vector<Outgoing> withoutId;
    std::vector<std::int64_t> orphans;
    std::vector<std::pair<std::int64_t, std::string>> newIds;
  };

  void pushPage(const SyncTableSpec& spec, const std::vector<json>& rows) {
    auto plan = planPush(spec, rows);
    markOrphans(spec, plan.orphans);
    keepNewIds(spec, plan.newIds);
    adoptByNaturalKey(spec, plan.withoutId, plan.ready);
    giveFreshIds(plan);
    if (!plan.ready.empty()) sendBatch(spec, plan.ready);
  }

  PushPlan planPush(const SyncTableSpec& spec, const std::vector<json>& rows) {
    const auto parents = loadLocalParents(spec, rows);
    PushPlan plan;
    for (const auto& row : rows) {
      const std::int64_t localId = row["id"].get<std::int64_t>();
      Outgoing out{localId, json::object(), {}};
      out.read.reserve(spec.columns.size() + 1);
      try {
        for (const auto& column : spec.columns) {
          out.read.push_back(sqlValueOf(row[column.name]));
          out.payload[column.name] = toRemoteValue(out.read.back(), column);
        }
        out.read.push_back(sqlValueOf(row["updated_at"]));
      } catch (const BadRowValue& e) {
        skipBadRow(spec.table, std::to_string(localId), e.what());
        continue;
      }
      enum class Link { Ok, Retry, Orphan } link = Link::Ok;
      for (const auto& fk : spec.foreignKeys) {
        const auto& v = row[fk.column];
        if (v.is_null()) {
          out.payload[fk.column] = nullptr;
          continue;
        }
        auto parent = parentTableOf(fk, row);
        if (!parent || !v.is_number_integer()) {
          link = Link::Orphan;
          break;
        }
        const auto& map =
            parents.count(*parent) ? parents.at(*parent) : decltype(parents.begin()->second){};
        auto it = map.find(v.get<std::int64_t>());
        if (it == map.end()) {
          link = Link::Orphan;
          break;
        }
        if (it->second.first.empty()) {
          if (it->second.second == "synced") {
            link = Link::Orphan;
            break;
          }
          link = Link::Retry;
          continue;
        }
        out.payload[fk.column] = it->second.first;
      }
      if (link == Link::Orphan) {
        plan.orphans.push_back(localId);
        continue;
      }
      if (link == Link::Retry) {
        stats_.skipped += 1;
        continue;
      }
      const auto& remoteId = row["remote_id"];
      if (remoteId.is_string() && !remoteId.get_ref<const std::string&>().empty()) {
        out.payload["id"] = remoteId;
        plan.ready.push_back(std::move(out));
      } else if (spec.naturalKey.empty()) {
        // The id is made and kept before the first upsert, so a retry after a
        // lost answer merges into the row the backend already stored.
        auto id = data::newUuid();
        out.payload["id"] = id;
        plan.newIds.emplace_back(localId, id);
        plan.ready.push_back(std::move(out));
      } else {
        plan.withoutId.push_back(std::move(out));
      }
    }

    return plan;
  }

  void markOrphans(const SyncTableSpec& spec, const std::vector<std::int64_t>& orphans) {
    if (orphans.empty()) return;
    ensureSession();
    local_.transaction([&] {
      for (auto id : orphans)
        local_.execute("UPDATE " + spec.table + " SET sync_status = 'synced' WHERE id = $1", {id});
    });
    stats_.orphaned += static_cast<std::int64_t>(orphans.size());
  }

  // A row the backend does not hold yet goes with a fresh id in the same
  // request as the others: one request per page, not per row. The id is not
  // kept before the answer: a retry after a lost answer finds the stored row
  // by its natural key again.
  static void giveFreshIds(PushPlan& plan) {
    for (auto& out : plan.withoutId) {
      out.payload["id"] = data::newUuid();
      plan.ready.push_back(std::move(out));
    }
    plan.withoutId.clear();
  }

  // The ids are stored before the first upsert, so a retry after a lost
  // answer merges into the row the backend already stored.
  void keepNewIds(const SyncTableSpec& spec,
                  const std::vector<std::pair<std::int64_t, std::string>>& newIds) {
    if (!newIds.empty()) {
      ensureSession();
      local_.transaction([&] {
        for (const auto& [localId, id] : newIds) {
          // The touch trigger would stamp the row with the current time; the
          // device's own time of the change is what gets sent, so it is put back.
          auto before =
              local_.select("SELECT updated_at FROM " + spec.table + " WHERE id = $1", {localId});
          local_.execute("UPDATE " + spec.table + " SET remote_id = $1 WHERE id = $2",
                         {id, localId});
          if (!before.empty())
            local_.execute("UPDATE " + spec.table + " SET updated_at = $1 WHERE id = $2",
                           {before.front().at("updated_at"), localId});
        }
      });
    }
  }

  // A row without a backend id in a table with a natural key takes the id of
  // the backend row with the same key: the oldest one when there are several.
  void adoptByNaturalKey(const SyncTableSpec& spec, std::vector<Outgoing>& withoutId,
                         std::vector<Outgoing>& withId) {
    if (withoutId.empty() || spec.naturalKey.size() != 1) return;
    const std::string& key = spec.naturalKey.front();
    std::set<std::string> values;
    for (const auto& out : withoutId) {
      const auto& v = out.payload[key];
      if (v.is_string())
        values.insert(v.get<std::string>());
      else if (v.is_number())
        values.insert(v.dump());
    }
    if (values.empty()) return;
    json found = json::array();
    const std::vector<std::string> all(values.begin(), values.end());
    for (std::size_t at = 0; at < all.size(); at += kMaxInValues) {
      const auto end = std::min(all.size(), at + kMaxInValues);
      SelectQuery query;
      query.table = spec.table;
      query.filters.emplace_back(key, inList({all.begin() + static_cast<std::ptrdiff_t>(at),
                                              all.begin() + static_cast<std::ptrdiff_t>(end)}));
      query.order = spec.hasColumn("created_at") ? "created_at.asc,id.asc" : "id.asc";
      beforeRequest();
      const json part = remote_.select(query);
      if (part.is_array())
        for (const auto& r : part) found.push_back(r);
    }
    std::map<std::string, std::string> oldest;
    for (const auto& r : found) {
      auto it = r.find(key);
      auto id = r.find("id");
      if (it == r.end() || id == r.end() || !id->is_string()) continue;
      const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
      oldest.emplace(value, id->get<std::string>());
    }
    std::vector<Outgoing> still;
    std::set<std::string> adopted;
    for (auto& out : withoutId) {
      const auto& v = out.payload[key];
      const std::string value = v.is_string() ? v.get<std::string>() : v.dump();
      auto it = oldest.find(value);
      // Two local rows adopting the same backend row in one request would
      // merge twice; the second waits for the next pass.
      if (it != oldest.end() && adopted.insert(it->second).second) {
        out.payload["id"] = it->second;
        withId.push_back(std::move(out));
      } else if (it != oldest.end()) {
        stats_.skipped += 1;
      } else {
        still.push_back(std::move(out));
      }
    }
    withoutId = std::move(still);
  }

  void sendBatch(const SyncTableSpec& spec, std::vector<Outgoing>& batch) {
    json payload = json::array();
    for (const auto& out : batch) payload.push_back(out.payload);
    json stored;
    try {
      beforeRequest();
      stored = remote_.upsert(spec.table, payload);
    } catch (const SyncFailure& e) {
      if (!isRowRefusal(e)) throw;
      if (batch.size() == 1) {
        skipBadRow(spec.table, std::to_string(batch.front().localId),
                   "refused by the backend: " + e.codeText());
        return;
      }
      // One refused row refuses the whole request: send them one by one to
      // find it and let the others through.
      for (auto& out : batch) {
        std::vector<Outgoing> one{std::move(out)};
        sendBatch(spec, one);
      }
      return;
    }
    markPushed(spec, batch, stored);
  }

  // One statement, so no local write can fall between the check and the mark.
  bool markSyncedIfUnchanged(const SyncTableSpec& spec, const Outgoing& out,
                             const std::string& remoteId, const std::string& updatedAt) {
    std::string sql = "UPDATE " + spec.table +
                      " SET remote_id = $1, sync_status = 'synced', updated_at = $2 WHERE id = $3";
    SqlValues values{remoteId, updatedAt, out.localId};
    for (std::size_t i = 0; i < spec.columns.size(); ++i)
      sql += " AND " + spec.columns[i].name + " IS $" + std::to_string(values.size() + i + 1);
    sql += " AND updated_at IS $" + std::to_string(values.size() + spec.columns.size() + 1);
    values.insert(values.end(), out.read.begin(), out.read.end());
    return local_.execute(sql, values).rowsAffected > 0;
  }

  // Each row sent takes the backend id and time of its stored row.
  void markPushed(const SyncTableSpec& spec, const std::vector<Outgoing>& batch,
                  const json& stored) {
    std::unordered_map<std::string, const json*> byId;
    if (stored.is_array())
      for (const auto& r : stored)
        if (r.is_object() && r.contains("id") && r["id"].is_string())
          byId[r["id"].get<std::string>()] = &r;
    ensureSession();
    local_.transaction([&] {
      for (const auto& out : batch) {
        const json* answer = nullptr;
        if (out.payload.contains("id")) {
          auto it = byId.find(out.payload["id"].get<std::string>());
          if (it != byId.end()) answer = it->second;
        } else if (stored.is_array() && !stored.empty() && stored[0].is_object() &&
                   stored[0].contains("id") && stored[0]["id"].is_string()) {
          answer = &stored[0];
        }
        if (answer == nullptr) {
          stats_.skipped += 1;
          continue;
        }
        try {
          const std::string remoteId = (*answer)["id"].get<std::string>();
          if (markSyncedIfUnchanged(spec, out, remoteId,
                                    toIsoTimestamp(answer->value("updated_at", json())))) {
            stats_.pushed += 1;
          } else {
            // Changed while its upload was under way: the change goes with the
            // next pass, which must merge into the row just stored.
            local_.execute("UPDATE " + spec.table +
                               " SET remote_id = $1 WHERE id = $2 AND "
                               "(remote_id IS NULL OR remote_id = '')",
                           {remoteId, out.localId});
            stats_.skipped += 1;
          }
        } catch (const data::SqlError& e) {
          if (!isConstraintError(e)) throw;
          skipBadRow(spec.table, std::to_string(out.localId), e.what());
        }
      }
    });
  }

  // ---- pull ----

  struct LocalRow {
    std::int64_t id = 0;
    std::string updatedAt;
    std::string status;
  };

  // Rows that arrived before their parents first, then every page after the
  // table's cursor until the backend has no more.
  void pull(const SyncTableSpec& spec) {
    auto waiting = readWaiting(spec);
    if (!waiting.empty()) fetchWaiting(spec, waiting);
    pullChanged(spec, waiting);
  }

  std::set<std::string> readWaiting(const SyncTableSpec& spec) {
    std::set<std::string> waiting;
    auto stored = json::parse(metaValue(local_, waitingRowsKey(spec.table)), nullptr, false);
    if (stored.is_array())
      for (const auto& id : stored)
        if (id.is_string()) waiting.insert(id.get<std::string>());
    return waiting;
  }

  void pullChanged(const SyncTableSpec& spec, std::set<std::string>& waiting) {
    const auto stored = readPullCursor(local_, spec.table);
    const std::int64_t startedMs = nowMs();
    std::optional<PullCursor> best = stored;
    SelectQuery query = firstPullQuery(spec, stored);
    std::optional<PullCursor> previous;
    bool advanced = false;
    std::int64_t pulledRows = 0;
    for (;;) {
      beforeRequest();
      const json page = remote_.select(query);
      if (!page.is_array() || page.empty()) {
        if (!advanced) settleCursor(spec, stored, startedMs);
        return;
      }
      const PullCursor next = cursorOfPage(spec, page, startedMs);
      pulledRows += static_cast<std::int64_t>(page.size());
      if (options_.maxPulledRowsPerTable > 0 && pulledRows > options_.maxPulledRowsPerTable)
        throw SyncFailure("The backend kept sending " + spec.table + " rows (more than " +
                          std::to_string(options_.maxPulledRowsPerTable) +
                          " in one sync); the rest comes with the next sync");
      // A backend that ignored the keyset filter would hand the same page back
      // for ever.
      if (previous && !cursorBefore(*previous, next))
        throw SyncFailure("The backend repeated " + spec.table + " rows while paging");
      previous = next;
      const bool advance = !best || cursorBefore(*best, next);
      if (advance) best = next;
      advanced = advanced || advance;
      applyPage(spec, screenPage(spec, page, waiting), waiting, advance ? &next : nullptr);
      // Keyset paging: a backend that answers fewer rows than asked for may
      // still hold more, so only an empty page ends the table.
      query.filters = {keysetAfter(next)};
    }
  }

  SelectQuery firstPullQuery(const SyncTableSpec& spec, const std::optional<PullCursor>& stored) {
    SelectQuery query;
    query.table = spec.table;
    query.order = "updated_at.asc,id.asc";
    query.limit = options_.pageSize;
    if (stored && stored->settled) {
      query.filters = {keysetAfter(*stored)};
      return query;
    }
    std::string since = kEpochCursor;
    if (stored) {
      if (auto micros = parseTimestamp(stored->updatedAt)) {
        const auto back =
            std::chrono::duration_cast<std::chrono::microseconds>(options_.lookback).count();
        since = formatIsoMicros(*micros - back);
      }
    }
    query.filters = {{"updated_at", "gt." + since}};
    return query;
  }

  static PullCursor cursorOfPage(const SyncTableSpec& spec, const json& page,
                                 std::int64_t startedMs) {
    const json& last = page.back();
    const auto lastUpdated = last.find("updated_at");
    const auto lastId = last.find("id");
    if (lastUpdated == last.end() || !lastUpdated->is_string() || lastId == last.end() ||
        !lastId->is_string() || !parseTimestamp(lastUpdated->get<std::string>()))
      throw SyncFailure("The backend sent a " + spec.table +
                        " row without a readable id or updated_at");
    return PullCursor{lastUpdated->get<std::string>(), lastId->get<std::string>(), startedMs,
                      false};
  }

  // The window behind an unmoved cursor was read at a time when every
  // transaction stamped in it had long committed: it needs no more reads.
  void settleCursor(const SyncTableSpec& spec, const std::optional<PullCursor>& stored,
                    std::int64_t startedMs) {
    const auto lookbackMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.lookback).count();
    if (stored && !stored->settled && stored->seenAtMs > 0 &&
        startedMs >= stored->seenAtMs + lookbackMs) {
      PullCursor closed = *stored;
      closed.settled = true;
      ensureSession();
      writeCursor(spec.table, closed);
    }
  }

  static std::pair<std::string, std::string> keysetAfter(const PullCursor& cursor) {
    return {"or", "(updated_at.gt." + quoteFilterValue(cursor.updatedAt) + ",and(updated_at.eq." +
                      quoteFilterValue(cursor.updatedAt) + ",id.gt." + quoteFilterValue(cursor.id) +
                      "))"};
  }

  std::int64_t nowMs() const {
    const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  }

  void writeCursor(const std::string& table, const PullCursor& cursor) {
    writeMeta(local_, pullCursorKey(table),
              json{{"updated_at", cursor.updatedAt},
                   {"id", cursor.id},
                   {"seen_at_ms", cursor.seenAtMs},
                   {"settled", cursor.settled}}
                  .dump());
  }

  void fetchWaiting(const SyncTableSpec& spec, std::set<std::string>& waiting) {
    std::vector<std::string> ids(waiting.begin(), waiting.end());
    std::set<std::string> seen;
    for (std::size_t at = 0; at < ids.size(); at += kMaxInValues) {
      const auto end = std::min(ids.size(), at + kMaxInValues);
      SelectQuery query;
      query.table = spec.table;
      query.filters.emplace_back("id", inList({ids.begin() + static_cast<std::ptrdiff_t>(at),
                                               ids.begin() + static_cast<std::ptrdiff_t>(end)}));
      beforeRequest();
      const json page = remote_.select(query);
      if (!page.is_array()) continue;
      for (const auto& r : page)
        if (r.is_object() && r.contains("id") && r["id"].is_string())
          seen.insert(r["id"].get<std::string>());
      // A waiting row the backend no longer shows is gone there: stop asking.
      for (auto i = ids.begin() + static_cast<std::ptrdiff_t>(at);
           i != ids.begin() + static_cast<std::ptrdiff_t>(end); ++i)
        if (!seen.count(*i)) waiting.erase(*i);
      applyPage(spec, screenPage(spec, page, waiting), waiting, nullptr);
    }
  }

  // The rows of a page that may be stored: each of the right form, owned by
  // the signed-in user, and once (the latest of several with the same id).
  // What is dropped is logged and no longer waited for; the page's cursor
  // still moves past it.
  json screenPage(const SyncTableSpec& spec, const json& page, std::set<std::string>& waiting) {
    std::unordered_map<std::string, std::size_t> lastOf;
    for (std::size_t i = 0; i < page.size(); ++i) {
      const auto& r = page[i];
      if (r.is_object() && r.contains("id") && r["id"].is_string())
        lastOf[r["id"].get<std::string>()] = i;
    }
    json out = json::array();
    for (std::size_t i = 0; i < page.size(); ++i) {
      const auto& r = page[i];
      const std::string id = r.is_object() && r.contains("id") && r["id"].is_string()
                                 ? r["id"].get<std::string>()
                                 : std::string();
      std::optional<std::string> why = whyUnfit(spec, r);
      if (!why && lastOf[id] != i) why = "the page holds this id again";
      if (!why && !options_.userId.empty()) {
        const auto owner = r.find("user_id");
        if (owner != r.end() &&
            (!owner->is_string() || owner->get<std::string>() != options_.userId))
          why = "the row belongs to another account";
      }
      if (!why) {
        out.push_back(r);
        continue;
      }
      skipBadRow(spec.table, id, *why);
      // The last copy of an id in the page decides whether it is still waited for.
      if (lastOf[id] == i) waiting.erase(id);
    }
    return out;
  }

  using RemoteParents = std::map<std::string, std::unordered_map<std::string, std::int64_t>>;

  // Local rows and parents of the whole page, one look-up each, then every
  // row and the table's cursor in one transaction.
  void applyPage(const SyncTableSpec& spec, const json& page, std::set<std::string>& waiting,
                 const PullCursor* cursor) {
    const auto locals = localRowsOf(spec, page);
    const auto parents = localParentsOf(spec, page);
    ensureSession();
    local_.transaction([&] {
      for (const auto& r : page) applyRow(spec, r, locals, parents, waiting);
      if (cursor) writeCursor(spec.table, *cursor);
      writeMeta(local_, waitingRowsKey(spec.table), json(waiting).dump());
    });
  }

  std::unordered_map<std::string, LocalRow> localRowsOf(const SyncTableSpec& spec,
                                                        const json& page) {
    std::vector<std::string> ids;
    for (const auto& r : page)
      if (r.is_object() && r.contains("id") && r["id"].is_string())
        ids.push_back(r["id"].get<std::string>());
    std::unordered_map<std::string, LocalRow> locals;
    if (ids.empty()) return locals;
    SqlValues values(ids.begin(), ids.end());
    for (const auto& row :
         local_.select("SELECT id, updated_at, sync_status, remote_id FROM " + spec.table +
                           " WHERE remote_id IN (" + placeholders(1, values.size()) + ")",
                       values))
      locals[row.text("remote_id")] = {
          row.integer("id"), row.optionalText("updated_at").value_or(""), row.text("sync_status")};
    return locals;
  }

  RemoteParents localParentsOf(const SyncTableSpec& spec, const json& page) {
    std::map<std::string, std::set<std::string>> wanted;
    for (const auto& r : page)
      for (const auto& fk : spec.foreignKeys) {
        auto parent = r.is_object() ? parentTableOf(fk, r) : std::nullopt;
        auto v = r.is_object() ? r.find(fk.column) : r.end();
        if (parent && v != r.end() && v->is_string()) wanted[*parent].insert(v->get<std::string>());
      }
    RemoteParents parents;
    for (const auto& [table, remoteIds] : wanted) {
      SqlValues values(remoteIds.begin(), remoteIds.end());
      auto& map = parents[table];
      for (const auto& row :
           local_.select("SELECT id, remote_id FROM " + table + " WHERE remote_id IN (" +
                             placeholders(1, values.size()) + ")",
                         values))
        map[row.text("remote_id")] = row.integer("id");
    }
    return parents;
  }

  void applyRow(const SyncTableSpec& spec, const json& r,
                const std::unordered_map<std::string, LocalRow>& locals,
                const RemoteParents& parents, std::set<std::string>& waiting) {
    ensureSession();
    if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) {
      stats_.skipped += 1;
      return;
    }
    const std::string remoteId = r["id"].get<std::string>();
    const auto local = locals.find(remoteId);
    if (local != locals.end()) {
      // A change made on this device and not yet pushed wins over the backend.
      if (local->second.status == "pending" || toIsoTimestamp(SqlValue{local->second.updatedAt}) >=
                                                   toIsoTimestamp(r.value("updated_at", json()))) {
        waiting.erase(remoteId);
        stats_.skipped += 1;
        return;
      }
    }
    SqlValues values;
    values.reserve(spec.columns.size() + 2);
    for (const auto& column : spec.columns) {
      const auto* fk = spec.foreignKey(column.name);
      const json cell = r.value(column.name, json());
      if (fk == nullptr) {
        values.push_back(toLocalValue(cell, column));
        continue;
      }
      if (cell.is_null()) {
        values.push_back(data::sqlNull());
        continue;
      }
      auto parent = parentTableOf(*fk, r);
      if (!parent) {
        waiting.erase(remoteId);
        stats_.skipped += 1;
        return;
      }
      if (!cell.is_string()) {
        waiting.erase(remoteId);
        skipBadRow(spec.table, remoteId, column.name + " is not a backend id");
        return;
      }
      auto pit = parents.find(*parent);
      const auto found = pit == parents.end() ? nullptr : &pit->second;
      auto id = found ? found->find(cell.get<std::string>()) : decltype(found->end()){};
      if (!found || id == found->end()) {
        // Its parent has not reached this device yet; asked for again by id on
        // the next passes until it lands.
        waiting.insert(remoteId);
        stats_.skipped += 1;
        return;
      }
      values.push_back(id->second);
    }
    try {
      if (local != locals.end()) {
        std::string sql = "UPDATE " + spec.table + " SET ";
        for (std::size_t i = 0; i < spec.columns.size(); ++i)
          sql += spec.columns[i].name + " = $" + std::to_string(i + 1) + ", ";
        // A local change since the look-up made the row pending: it wins.
        sql += "sync_status = 'synced' WHERE id = $" + std::to_string(spec.columns.size() + 1) +
               " AND sync_status = 'synced'";
        values.push_back(local->second.id);
        if (local_.execute(sql, values).rowsAffected == 0) {
          waiting.erase(remoteId);
          stats_.skipped += 1;
          return;
        }
      } else {
        std::string sql = "INSERT INTO " + spec.table + " (";
        for (const auto& column : spec.columns) sql += column.name + ", ";
        sql += "remote_id, sync_status) VALUES (" + placeholders(1, spec.columns.size() + 1) +
               ", 'synced')";
        values.push_back(remoteId);
        local_.execute(sql, values);
      }
    } catch (const data::SqlError& e) {
      if (!isConstraintError(e)) throw;
      waiting.erase(remoteId);
      skipBadRow(spec.table, local != locals.end() ? std::to_string(local->second.id) : remoteId,
                 e.what());
      return;
    }
    waiting.erase(remoteId);
    stats_.pulled += 1;
  }

  Connection& local_;
  SyncRemote& remote_;
  PassOptions options_;
  SyncStats stats_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string pullCursorKey(const std::string& table) {
  return "pull_cursor:" + table;
}

std::string waitingRowsKey(const std::string& table) {
  return "pull_waiting:" + table;
}

std::optional<PullCursor> readPullCursor(Connection& local, const std::string& table) {
  auto parsed = json::parse(metaValue(local, pullCursorKey(table)), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto u = parsed.find("updated_at");
  auto id = parsed.find("id");
  if (u == parsed.end() || !u->is_string() || id == parsed.end() || !id->is_string())
    return std::nullopt;
  PullCursor cursor{u->get<std::string>(), id->get<std::string>()};
  auto seen = parsed.find("seen_at_ms");
  if (seen != parsed.end() && seen->is_number_integer())
    cursor.seenAtMs = seen->get<std::int64_t>();
  auto settled = parsed.find("settled");
  cursor.settled = settled != parsed.end() && settled->is_boolean() && settled->get<bool>();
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
