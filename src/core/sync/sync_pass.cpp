#include "core/sync/sync_pass.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/data/uuid.h"
#include "core/llm/http/http_transport.h"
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
    pushPageSize_ = options_.pageSize;
  }

  // push every pending row, pull what changed, then move the pass's time on.
  SyncStats run() {
    for (const auto& spec : syncTables()) push(spec);
    removeOnBackend();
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
    refusals_ = readRefusals(spec);
    std::int64_t lastId = 0;
    for (;;) {
      auto page =
          local_.select("SELECT * FROM " + spec.table +
                            " WHERE sync_status = 'pending' AND id > $1 ORDER BY id LIMIT $2",
                        {lastId, std::int64_t{pushPageSize_}});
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
    const auto oldest = oldestByKey(spec, key, values);
    std::vector<Outgoing> still;
    std::set<std::string> adopted;
    for (auto& out : withoutId) {
      const auto& v = out.payload[key];
      const std::string value = v.is_string() ? v.get<std::string>() : v.dump();
      auto it = oldest.found.find(value);
      // Two local rows adopting the same backend row in one request would
      // merge twice; the second waits for the next pass. So does a row whose
      // key could not be looked up in full.
      if (it != oldest.found.end() && adopted.insert(it->second).second) {
        out.payload["id"] = it->second;
        withId.push_back(std::move(out));
      } else if (it != oldest.found.end() || oldest.unsure.count(value)) {
        stats_.skipped += 1;
      } else {
        still.push_back(std::move(out));
      }
    }
    withoutId = std::move(still);
  }

  struct KeyLookup {
    // key value -> id of the oldest backend row holding it
    std::map<std::string, std::string> found;
    // key values the bounded reads could not settle
    std::set<std::string> unsure;
  };

  // The oldest backend row of each key value, in reads of a page each. Rows
  // come oldest first; a full page may hide older rows of the values it did
  // not show, so those are asked again without the values already settled.
  KeyLookup oldestByKey(const SyncTableSpec& spec, const std::string& key,
                        const std::set<std::string>& values) {
    KeyLookup lookup;
    std::vector<std::string> open(values.begin(), values.end());
    while (!open.empty()) {
      const std::vector<std::string> part(
          open.begin(),
          open.begin() + static_cast<std::ptrdiff_t>(std::min(open.size(), kMaxInValues)));
      SelectQuery query;
      query.table = spec.table;
      query.filters.emplace_back(key, inList(part));
      query.order = spec.hasColumn("created_at") ? "created_at.asc,id.asc" : "id.asc";
      query.limit = options_.pageSize;
      beforeRequest();
      json rows = remote_.select(query);
      if (!rows.is_array()) rows = json::array();
      std::size_t settled = 0;
      for (const auto& r : rows) {
        auto it = r.is_object() ? r.find(key) : r.end();
        if (!r.is_object() || it == r.end()) continue;
        auto id = r.find("id");
        if (id == r.end() || !id->is_string()) continue;
        const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
        if (lookup.found.emplace(value, id->get<std::string>()).second) ++settled;
      }
      const bool full = rows.size() >= static_cast<std::size_t>(options_.pageSize);
      std::vector<std::string> rest;
      for (const auto& value : open) {
        const bool inPart = std::find(part.begin(), part.end(), value) != part.end();
        if (inPart && (lookup.found.count(value) || !full)) continue;
        rest.push_back(value);
      }
      if (full && settled == 0) {
        // A full page that settles nothing cannot be paged past.
        for (const auto& value : part)
          if (!lookup.found.count(value)) lookup.unsure.insert(value);
        std::erase_if(rest, [&](const std::string& v) { return lookup.unsure.count(v) > 0; });
      }
      open = std::move(rest);
    }
    return lookup;
  }

  void sendBatch(const SyncTableSpec& spec, std::vector<Outgoing>& batch) {
    json payload = json::array();
    for (const auto& out : batch) payload.push_back(out.payload);
    json stored;
    try {
      beforeRequest();
      stored = remote_.upsert(spec.table, payload);
    } catch (const llm::HttpTimeout&) {
      // Too much for the uplink in the time a request has: this pass sends
      // half as many rows per request from here on. The rows keep their ids,
      // so a request that did arrive is merged into, not repeated.
      if (batch.size() == 1) throw;
      pushPageSize_ = std::max(1, static_cast<int>(batch.size() / 2));
      sendInParts(spec, batch, false);
      return;
    } catch (const SyncFailure& e) {
      if (!isRowRefusal(e)) throw;
      if (batch.size() == 1) {
        refused(spec, batch.front(), e);
        return;
      }
      // One refused row refuses the whole request: send them one by one to
      // find it and let the others through.
      sendInParts(spec, batch, true);
      return;
    }
    markPushed(spec, batch, stored);
  }

  // Parts of one row each, or of the page size as it stands at each part.
  void sendInParts(const SyncTableSpec& spec, std::vector<Outgoing>& batch, bool oneByOne) {
    for (std::size_t at = 0, size = 1; at < batch.size(); at += size) {
      size = oneByOne ? 1 : static_cast<std::size_t>(pushPageSize_);
      std::vector<Outgoing> part;
      for (std::size_t i = at; i < std::min(batch.size(), at + size); ++i)
        part.push_back(std::move(batch[i]));
      sendBatch(spec, part);
    }
  }

  // Refusals of each pending row (by local id), counted over passes.
  std::map<std::int64_t, int> readRefusals(const SyncTableSpec& spec) {
    std::map<std::int64_t, int> counts;
    auto stored = json::parse(metaValue(local_, pushRefusalsKey(spec.table)), nullptr, false);
    if (stored.is_object())
      for (const auto& [id, count] : stored.items())
        if (count.is_number_integer()) counts[std::stoll(id)] = count.get<int>();
    return counts;
  }

  void writeRefusals(const SyncTableSpec& spec) {
    json out = json::object();
    for (const auto& [id, count] : refusals_) out[std::to_string(id)] = count;
    writeMeta(local_, pushRefusalsKey(spec.table), out.dump());
  }

  // A row the backend refuses pass after pass would stay pending for ever and
  // keep the backend's own copy out: after a few refusals it is marked
  // rejected (no longer sent), the learner's version is kept in
  // `sync_refused_rows` for Settings to list, and the backend's copy, when
  // there is one, is fetched to take the row's place.
  void refused(const SyncTableSpec& spec, const Outgoing& out, const SyncFailure& e) {
    // The code and the backend's own message; never the details, which quote
    // the row itself.
    const std::string code = refusalCode(e);
    const std::string reason = "refused by the backend: " + code +
                               (code.empty() || std::string(e.what()).empty() ? "" : " ") +
                               e.what();
    skipBadRow(spec.table, std::to_string(out.localId), reason);
    const int count = ++refusals_[out.localId];
    ensureSession();
    local_.transaction([&] {
      if (count >= options_.refusalsBeforeRejecting) {
        refusals_.erase(out.localId);
        const auto marked = local_.execute("UPDATE " + spec.table +
                                               " SET sync_status = 'rejected' WHERE id = $1 AND "
                                               "sync_status = 'pending'",
                                           {out.localId});
        if (marked.rowsAffected > 0) {
          stats_.rejected += 1;
          keepRefused(spec, out, code, e.what());
          logRejected(spec, out.localId, reason);
          const auto id = out.payload.find("id");
          if (id != out.payload.end() && id->is_string()) {
            Remembered memory = readRemembered(spec);
            memory.waiting.insert(id->get<std::string>());
            writeRemembered(spec, memory);
          }
        }
      }
      writeRefusals(spec);
    });
  }

  static std::string refusalCode(const SyncFailure& e) {
    if (!e.codeText().empty()) return e.codeText();
    if (e.code().is_number()) return e.code().dump();
    return e.status() ? "HTTP " + std::to_string(*e.status()) : std::string();
  }

  // In the transaction that marks the row rejected: the learner's version is
  // never without a place, whatever the pull does with the row afterwards.
  void keepRefused(const SyncTableSpec& spec, const Outgoing& out, const std::string& code,
                   const std::string& message) {
    const auto id = out.payload.find("id");
    local_.execute(
        "INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json, code, message) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {spec.table, out.localId,
         id != out.payload.end() && id->is_string() ? SqlValue(id->get<std::string>())
                                                    : data::sqlNull(),
         out.payload.dump(-1, ' ', false, json::error_handler_t::replace),
         code.empty() ? data::sqlNull() : SqlValue(code), message});
  }

  static void logRejected(const SyncTableSpec& spec, std::int64_t id, const std::string& reason) {
    try {
      logs::warn(
          "sync",
          "[sync] sync row rejected " +
              json{{"table", spec.table}, {"id", std::to_string(id)}, {"reason", reason}}.dump(
                  -1, ' ', false, json::error_handler_t::replace));
    } catch (...) {
    }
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
            if (refusals_.erase(out.localId) > 0) writeRefusals(spec);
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

  // ---- removals ----

  // Rows this device removed on purpose go on the backend too, after the
  // push has moved their children elsewhere. A removal the backend refuses
  // (rows of another device still point at it) stays listed and is asked
  // again by the next pass; the list holds a few duplicate profiles at most,
  // so each goes in a request of its own.
  void removeOnBackend() {
    // A database not yet migrated this far has nothing listed.
    if (local_
            .select("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                    "'sync_remote_removals'")
            .empty())
      return;
    const auto listed =
        local_.select("SELECT table_name, remote_id FROM sync_remote_removals ORDER BY rowid");
    for (const auto& row : listed) {
      const std::string table = row.text("table_name");
      const std::string id = row.text("remote_id");
      const bool known =
          std::any_of(syncTables().begin(), syncTables().end(),
                      [&](const SyncTableSpec& spec) { return spec.table == table; });
      if (known && !id.empty()) {
        try {
          beforeRequest();
          remote_.remove(table, {id});
        } catch (const SyncFailure& e) {
          if (!isRowRefusal(e)) throw;
          logSkippedRow(table, id,
                        "removal refused by the backend, asked again next time: " + refusalCode(e) +
                            " " + e.what());
          continue;
        }
      }
      ensureSession();
      local_.execute("DELETE FROM sync_remote_removals WHERE table_name = $1 AND remote_id = $2",
                     {table, id});
    }
  }

  // ---- pull ----

  struct LocalRow {
    std::int64_t id = 0;
    std::string updatedAt;
    std::string status;
  };

  // A pulled row this program could not store, kept so that a later program
  // (another schema) may fetch it again by id.
  struct SkippedRow {
    std::string id;
    std::string reason;
    std::int64_t schema = 0;
  };

  // What a table's pull remembers between passes, in `sync_meta`: rows waiting
  // for a parent that has not arrived, and rows skipped as unfit here.
  struct Remembered {
    std::set<std::string> waiting;
    std::vector<SkippedRow> skipped;
  };

  // Why the pull dropped a row, and whether a later schema may take it.
  enum class Keep { No, ForLaterSchema };

  // Rows that arrived before their parents and rows skipped under another
  // schema first, then every page after the table's cursor until the backend
  // has no more or the table's share of the pass is used up.
  void pull(const SyncTableSpec& spec) {
    Remembered memory = readRemembered(spec);
    std::set<std::string> wanted = memory.waiting;
    std::erase_if(memory.skipped, [&](const SkippedRow& row) {
      if (row.schema == schemaVersion_) return false;
      wanted.insert(row.id);
      return true;
    });
    if (!wanted.empty()) fetchByIds(spec, wanted, memory);
    pullChanged(spec, memory);
  }

  Remembered readRemembered(const SyncTableSpec& spec) {
    Remembered memory;
    auto waiting = json::parse(metaValue(local_, waitingRowsKey(spec.table)), nullptr, false);
    if (waiting.is_array())
      for (const auto& id : waiting)
        if (id.is_string()) memory.waiting.insert(id.get<std::string>());
    auto skipped = json::parse(metaValue(local_, skippedRowsKey(spec.table)), nullptr, false);
    if (skipped.is_array())
      for (const auto& entry : skipped) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        auto reason = entry.find("reason");
        auto schema = entry.find("schema");
        if (id == entry.end() || !id->is_string()) continue;
        memory.skipped.push_back(
            {id->get<std::string>(),
             reason != entry.end() && reason->is_string() ? reason->get<std::string>() : "",
             schema != entry.end() && schema->is_number_integer() ? schema->get<std::int64_t>()
                                                                  : 0});
      }
    return memory;
  }

  // Both lists are bounded: a backend that sends ever more rows this device
  // cannot place costs those rows, never an ever longer write of the list.
  void writeRemembered(const SyncTableSpec& spec, Remembered& memory) {
    const auto cap = options_.maxRememberedRows;
    while (memory.waiting.size() > cap) {
      auto last = std::prev(memory.waiting.end());
      logSkippedRow(spec.table, *last, "too many rows wait for their parents");
      memory.waiting.erase(last);
    }
    if (memory.skipped.size() > cap) {
      const auto extra = static_cast<std::ptrdiff_t>(memory.skipped.size() - cap);
      for (auto it = memory.skipped.begin(); it != memory.skipped.begin() + extra; ++it)
        logSkippedRow(spec.table, it->id, "no longer remembered: too many skipped rows");
      memory.skipped.erase(memory.skipped.begin(), memory.skipped.begin() + extra);
    }
    json skipped = json::array();
    for (const auto& row : memory.skipped)
      skipped.push_back({{"id", row.id}, {"reason", row.reason}, {"schema", row.schema}});
    writeMeta(local_, waitingRowsKey(spec.table), json(memory.waiting).dump());
    writeMeta(local_, skippedRowsKey(spec.table), skipped.dump());
  }

  // The row is dropped for this pass; the lists say whether it is asked for again.
  void dropPulled(const SyncTableSpec& spec, Remembered& memory, const std::string& id,
                  const std::string& reason, Keep keep) {
    skipBadRow(spec.table, id, reason);
    memory.waiting.erase(id);
    std::erase_if(memory.skipped, [&](const SkippedRow& row) { return row.id == id; });
    if (keep == Keep::ForLaterSchema && !id.empty())
      memory.skipped.push_back({id, reason, schemaVersion_});
  }

  void pullChanged(const SyncTableSpec& spec, Remembered& memory, bool mayBringBack = true) {
    const auto stored = readPullCursor(local_, spec.table);
    const std::int64_t startedMs = nowMs();
    std::optional<PullCursor> best = stored;
    SelectQuery query = firstPullQuery(spec, stored);
    std::optional<PullCursor> previous;
    bool advanced = false;
    std::int64_t newRows = 0;
    for (;;) {
      beforeRequest();
      json page = remote_.select(query);
      // The first answer of the pass may be the first word of the backend's
      // clock: a cursor it shows to lie ahead is brought back, once, and the
      // table asked again from there.
      if (!previous && mayBringBack && bringCursorBack(spec, stored))
        return pullChanged(spec, memory, false);
      if (!page.is_array() || page.empty()) {
        if (!advanced) settleCursor(spec, stored, startedMs);
        return;
      }
      const auto next = cursorOfPage(page, startedMs);
      if (!next) {
        // Not one row of the page can say where it stands: nothing after it
        // can be asked for. Its rows are dropped and the table ends here.
        applyPage(spec, screenPage(spec, std::move(page), memory), memory, nullptr);
        return;
      }
      // Rows read again behind the saved cursor (its look-back window) are
      // not this pass's share: a window of more rows than the share would
      // otherwise stop the table on every pass.
      const std::int64_t pastCursor = rowsPast(page, stored);
      if (options_.maxPulledRowsPerTable > 0 &&
          newRows + pastCursor > options_.maxPulledRowsPerTable) {
        logPartial(spec, newRows);
        return;
      }
      newRows += pastCursor;
      // A backend that ignored the keyset filter would hand the same page back
      // for ever.
      if (previous && !cursorBefore(*previous, *next))
        throw SyncFailure("The backend repeated " + spec.table + " rows while paging");
      previous = next;
      const bool advance = !best || cursorBefore(*best, *next);
      if (advance) best = next;
      advanced = advanced || advance;
      applyPage(spec, screenPage(spec, std::move(page), memory), memory,
                advance ? &*next : nullptr);
      // Keyset paging: a backend that answers fewer rows than asked for may
      // still hold more, so only an empty page ends the table.
      query.filters = {keysetAfter(*next)};
    }
  }

  // The table's share of this pass is used up: what it pulled stays, its
  // cursor stands after the last row stored, and the next pass goes on from there.
  void logPartial(const SyncTableSpec& spec, std::int64_t rows) {
    try {
      logs::info(
          "sync",
          "[sync] table pulled in part " +
              json{{"table", spec.table}, {"rows", rows}, {"limit", options_.maxPulledRowsPerTable}}
                  .dump());
    } catch (...) {
    }
  }

  // Rows of an ascending page past `stored` (all of them when there is none).
  static std::int64_t rowsPast(const json& page, const std::optional<PullCursor>& stored) {
    if (!stored) return static_cast<std::int64_t>(page.size());
    std::int64_t count = 0;
    for (const auto& row : page) {
      auto position = positionOf(row);
      if (!position || cursorBefore(*stored, *position)) ++count;
    }
    return count;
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

  // Where a backend row stands in the pull order: its `updated_at` (as the
  // backend wrote it) and id. Nothing when either does not read.
  static std::optional<PullCursor> positionOf(const json& row) {
    if (!row.is_object()) return std::nullopt;
    const auto updated = row.find("updated_at");
    const auto id = row.find("id");
    if (updated == row.end() || !updated->is_string() || id == row.end() || !id->is_string() ||
        id->get_ref<const std::string&>().empty() ||
        !parseTimestamp(updated->get_ref<const std::string&>()))
      return std::nullopt;
    return PullCursor{updated->get<std::string>(), id->get<std::string>(), 0, false};
  }

  // The cursor after a page: the last row that reads and does not lie ahead of
  // the backend's clock. Unreadable rows after it are skipped like any unfit
  // row; a row stamped in the future must not carry the cursor past the rows
  // still to come.
  std::optional<PullCursor> cursorOfPage(const json& page, std::int64_t startedMs) const {
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      auto position = positionOf(*it);
      if (!position || aheadOfServer(position->updatedAt)) continue;
      position->seenAtMs = startedMs;
      return position;
    }
    return std::nullopt;
  }

  bool aheadOfServer(const std::string& updatedAt) const {
    if (!options_.serverNow) return false;
    const auto server = options_.serverNow();
    const auto micros = parseTimestamp(updatedAt);
    if (!server || !micros) return false;
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(
                           server->time_since_epoch() + options_.clockMargin)
                           .count();
    return *micros > limit;
  }

  // A cursor taken while the backend's clock ran ahead stands later than
  // anything the backend stamps once its clock is set back: every row written
  // since would stay behind it. It goes back to the backend's time of the pass
  // that stored it (the time since then measured on this device), so rows
  // written after that pass arrive; rows this device already holds are read
  // again once and kept as they are.
  bool bringCursorBack(const SyncTableSpec& spec, const std::optional<PullCursor>& stored) {
    if (!stored || !aheadOfServer(stored->updatedAt)) return false;
    const auto server = options_.serverNow();
    if (!server) return false;
    const std::int64_t now = nowMs();
    std::int64_t backMs = 0;  // unknown when the cursor was taken: from the start
    if (stored->seenAtMs > 0)
      backMs = std::chrono::duration_cast<std::chrono::milliseconds>(server->time_since_epoch())
                   .count() -
               std::max<std::int64_t>(0, now - stored->seenAtMs);
    PullCursor back{formatIsoMillis(std::max<std::int64_t>(0, backMs) * 1000), "", now, false};
    try {
      logs::warn(
          "sync",
          "[sync] pull cursor ahead of the backend's clock, brought back " +
              json{{"table", spec.table}, {"cursor", stored->updatedAt}, {"to", back.updatedAt}}
                  .dump());
    } catch (...) {
    }
    ensureSession();
    writeCursor(spec.table, back);
    return true;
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

  // Rows asked for by id: those waiting for a parent, and those skipped under
  // another schema. Each read asks for as many rows as it names.
  void fetchByIds(const SyncTableSpec& spec, const std::set<std::string>& wanted,
                  Remembered& memory) {
    const std::vector<std::string> ids(wanted.begin(), wanted.end());
    for (std::size_t at = 0; at < ids.size(); at += kMaxInValues) {
      const auto end = std::min(ids.size(), at + kMaxInValues);
      const std::vector<std::string> part(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                          ids.begin() + static_cast<std::ptrdiff_t>(end));
      SelectQuery query;
      query.table = spec.table;
      query.filters.emplace_back("id", inList(part));
      query.limit = static_cast<int>(part.size());
      beforeRequest();
      json page = remote_.select(query);
      if (!page.is_array()) continue;
      std::set<std::string> seen;
      for (const auto& r : page)
        if (r.is_object() && r.contains("id") && r["id"].is_string())
          seen.insert(r["id"].get<std::string>());
      // A row the backend no longer shows is gone there: stop asking.
      for (const auto& id : part)
        if (!seen.count(id)) memory.waiting.erase(id);
      applyPage(spec, screenPage(spec, std::move(page), memory), memory, nullptr);
    }
  }

  // The rows of a page that may be stored: each of the right form, owned by
  // the signed-in user, not stamped ahead of the backend's clock, and once
  // (the latest of several with the same id). What is dropped is logged; the
  // page's cursor still moves past it. Rows are moved, never copied: a copy
  // recurses once per level of a value.
  json screenPage(const SyncTableSpec& spec, json&& page, Remembered& memory) {
    std::unordered_map<std::string, std::size_t> lastOf;
    for (std::size_t i = 0; i < page.size(); ++i) {
      const auto& r = page[i];
      if (r.is_object() && r.contains("id") && r["id"].is_string())
        lastOf[r["id"].get<std::string>()] = i;
    }
    json out = json::array();
    for (std::size_t i = 0; i < page.size(); ++i) {
      auto& r = page[i];
      const std::string id = r.is_object() && r.contains("id") && r["id"].is_string()
                                 ? r["id"].get<std::string>()
                                 : std::string();
      std::optional<std::string> why = whyUnfit(spec, r);
      // A row that no id names cannot be asked for again.
      Keep keep = id.empty() ? Keep::No : Keep::ForLaterSchema;
      if (!why && aheadOfServer(r["updated_at"].get<std::string>())) {
        // It comes in its own time: the cursor stays behind it.
        why = "updated_at lies ahead of the backend's clock";
        keep = Keep::No;
      }
      if (!why && lastOf[id] != i) {
        why = "the page holds this id again";
        keep = Keep::No;
      }
      if (!why && !options_.userId.empty()) {
        const auto owner = r.find("user_id");
        if (owner != r.end() &&
            (!owner->is_string() || owner->get<std::string>() != options_.userId)) {
          why = "the row belongs to another account";
          keep = Keep::No;
        }
      }
      if (!why) {
        out.push_back(std::move(r));
        continue;
      }
      // The last copy of an id in the page decides what is remembered of it.
      if (lastOf[id] == i || id.empty())
        dropPulled(spec, memory, id, *why, keep);
      else
        skipBadRow(spec.table, id, *why);
    }
    return out;
  }

  using RemoteParents = std::map<std::string, std::unordered_map<std::string, std::int64_t>>;

  // Local rows and parents of the whole page, one look-up each, then every
  // row and the table's cursor in one transaction.
  void applyPage(const SyncTableSpec& spec, const json& page, Remembered& memory,
                 const PullCursor* cursor) {
    const auto locals = localRowsOf(spec, page);
    const auto parents = localParentsOf(spec, page);
    ensureSession();
    local_.transaction([&] {
      for (const auto& r : page) applyRow(spec, r, locals, parents, memory);
      if (cursor) writeCursor(spec.table, *cursor);
      writeRemembered(spec, memory);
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
                const RemoteParents& parents, Remembered& memory) {
    static const json kNull;
    ensureSession();
    if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) {
      stats_.skipped += 1;
      return;
    }
    const std::string remoteId = r["id"].get<std::string>();
    auto cellOf = [&](const std::string& name) -> const json& {
      auto it = r.find(name);
      return it == r.end() ? kNull : *it;
    };
    const auto local = locals.find(remoteId);
    if (local != locals.end()) {
      // A change made on this device and not yet pushed wins over the backend,
      // and so does a newer one; a change the backend refused for good does not.
      if (local->second.status == "pending" || (local->second.status != "rejected" &&
                                                toIsoTimestamp(SqlValue{local->second.updatedAt}) >=
                                                    toIsoTimestamp(cellOf("updated_at")))) {
        memory.waiting.erase(remoteId);
        stats_.skipped += 1;
        return;
      }
    }
    SqlValues values;
    values.reserve(spec.columns.size() + 2);
    try {
      for (const auto& column : spec.columns) {
        const auto* fk = spec.foreignKey(column.name);
        const json& cell = cellOf(column.name);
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
          dropPulled(spec, memory, remoteId, fk->discriminator + " names no table here",
                     Keep::ForLaterSchema);
          return;
        }
        if (!cell.is_string()) {
          dropPulled(spec, memory, remoteId, column.name + " is not a backend id",
                     Keep::ForLaterSchema);
          return;
        }
        auto pit = parents.find(*parent);
        const auto found = pit == parents.end() ? nullptr : &pit->second;
        auto id = found ? found->find(cell.get<std::string>()) : decltype(found->end()){};
        if (!found || id == found->end()) {
          // Its parent has not reached this device yet; asked for again by id on
          // the next passes until it lands.
          memory.waiting.insert(remoteId);
          stats_.skipped += 1;
          return;
        }
        values.push_back(id->second);
      }
    } catch (const BadRowValue& e) {
      dropPulled(spec, memory, remoteId, e.what(), Keep::ForLaterSchema);
      return;
    }
    try {
      if (local != locals.end()) {
        std::string sql = "UPDATE " + spec.table + " SET ";
        for (std::size_t i = 0; i < spec.columns.size(); ++i)
          sql += spec.columns[i].name + " = $" + std::to_string(i + 1) + ", ";
        // A local change since the look-up made the row pending: it wins.
        sql += "sync_status = 'synced' WHERE id = $" + std::to_string(spec.columns.size() + 1) +
               " AND sync_status = $" + std::to_string(spec.columns.size() + 2);
        values.push_back(local->second.id);
        values.push_back(local->second.status);
        if (local_.execute(sql, values).rowsAffected == 0) {
          memory.waiting.erase(remoteId);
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
      // A CHECK list of this schema may grow in a later one.
      dropPulled(spec, memory, remoteId, e.what(), Keep::ForLaterSchema);
      return;
    }
    memory.waiting.erase(remoteId);
    std::erase_if(memory.skipped, [&](const SkippedRow& row) { return row.id == remoteId; });
    stats_.pulled += 1;
  }

  static std::int64_t schemaVersionOf(Connection& local) {
    try {
      auto rows = local.select("SELECT COALESCE(MAX(version), 0) AS v FROM _quorvo_migrations");
      return rows.empty() ? 0 : rows.front().integer("v");
    } catch (const data::SqlError&) {
      return 0;
    }
  }

  Connection& local_;
  SyncRemote& remote_;
  PassOptions options_;
  SyncStats stats_;
  int pushPageSize_ = options_.pageSize;
  std::map<std::int64_t, int> refusals_;
  const std::int64_t schemaVersion_ = schemaVersionOf(local_);
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string pullCursorKey(const std::string& table) {
  return "pull_cursor:" + table;
}

std::string waitingRowsKey(const std::string& table) {
  return "pull_waiting:" + table;
}

std::string skippedRowsKey(const std::string& table) {
  return "pull_skipped:" + table;
}

std::string pushRefusalsKey(const std::string& table) {
  return "push_refusals:" + table;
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
