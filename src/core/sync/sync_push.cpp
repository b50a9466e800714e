#include "core/sync/pass_internal.h"

#include <algorithm>
#include "core/data/uuid.h"
#include "core/llm/http/http_transport.h"
#include "core/logs/log.h"
#include "core/sync/conversions.h"

namespace quorvo::sync::pass_internal {

ParentRows Pass::loadLocalParents(const SyncTableSpec& spec, const std::vector<json>& rows) {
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

void Pass::push(const SyncTableSpec& spec) {
  refusals_ = readRefusals(spec);
  unsent_.clear();
  for (const auto& row : local_.select(
           "SELECT local_id, updated_at FROM sync_unsent_rows WHERE table_name = $1", {spec.table}))
    unsent_[row.integer("local_id")] = row.optionalText("updated_at").value_or("");
  std::int64_t lastId = 0;
  for (;;) {
    auto page = local_.select("SELECT * FROM " + spec.table +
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

void Pass::pushPage(const SyncTableSpec& spec, const std::vector<json>& rows) {
  auto plan = planPush(spec, rows);
  setAsideTooLarge(spec, plan.tooLarge);
  markOrphans(spec, plan.orphans);
  keepNewIds(spec, plan.newIds);
  adoptByNaturalKey(spec, plan.withoutId, plan.ready);
  giveFreshIds(plan);
  if (!plan.ready.empty()) sendBatch(spec, plan.ready);
}

PushPlan Pass::planPush(const SyncTableSpec& spec, const std::vector<json>& rows) {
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
      tally(stats_, Fate::WaitsForParent);
      continue;
    }
    if (jsonBytes(out.payload, options_.maxRowBytes) > options_.maxRowBytes) {
      plan.tooLarge.emplace_back(localId, out.read.back());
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

// Kept on this device and not sent while they stay too large (a change that
// makes one fit sends it); the sync status counts them.
void Pass::setAsideTooLarge(const SyncTableSpec& spec,
                            const std::vector<std::pair<std::int64_t, SqlValue>>& rows) {
  if (rows.empty()) return;
  ensureSession();
  local_.transaction([&] {
    for (const auto& [localId, updatedAt] : rows) {
      // Set aside as it stands already: counted and logged once.
      const auto* text = std::get_if<std::string>(&updatedAt);
      const auto known = unsent_.find(localId);
      if (known != unsent_.end() && text && known->second == *text) continue;
      unsent_[localId] = text ? *text : std::string();
      local_.execute(
          "INSERT INTO sync_unsent_rows (table_name, local_id, updated_at, reason) VALUES ($1, "
          "$2, $3, $4) ON CONFLICT(table_name, local_id) DO UPDATE SET updated_at = "
          "excluded.updated_at, reason = excluded.reason",
          {spec.table, localId, updatedAt, tooLargeReason()});
      skipBadRow(spec.table, std::to_string(localId), tooLargeReason(), Fate::TooLarge);
    }
  });
}

void Pass::markOrphans(const SyncTableSpec& spec, const std::vector<std::int64_t>& orphans) {
  if (orphans.empty()) return;
  ensureSession();
  local_.transaction([&] {
    for (auto id : orphans)
      local_.execute("UPDATE " + spec.table + " SET sync_status = 'synced' WHERE id = $1", {id});
  });
  tally(stats_, Fate::Orphaned, static_cast<std::int64_t>(orphans.size()));
}

// A row the backend does not hold yet goes with a fresh id in the same
// request as the others: one request per page, not per row. The id is not
// kept before the answer: a retry after a lost answer finds the stored row
// by its natural key again.
void Pass::giveFreshIds(PushPlan& plan) {
  for (auto& out : plan.withoutId) {
    out.payload["id"] = data::newUuid();
    plan.ready.push_back(std::move(out));
  }
  plan.withoutId.clear();
}

// The ids are stored before the first upsert, so a retry after a lost
// answer merges into the row the backend already stored.
void Pass::keepNewIds(const SyncTableSpec& spec,
                      const std::vector<std::pair<std::int64_t, std::string>>& newIds) {
  if (!newIds.empty()) {
    ensureSession();
    local_.transaction([&] {
      for (const auto& [localId, id] : newIds) {
        // The touch trigger would stamp the row with the current time; the
        // device's own time of the change is what gets sent, so it is put back.
        auto before =
            local_.select("SELECT updated_at FROM " + spec.table + " WHERE id = $1", {localId});
        local_.execute("UPDATE " + spec.table + " SET remote_id = $1 WHERE id = $2", {id, localId});
        if (!before.empty())
          local_.execute("UPDATE " + spec.table + " SET updated_at = $1 WHERE id = $2",
                         {before.front().at("updated_at"), localId});
      }
    });
  }
}

// A row without a backend id in a table with a natural key takes the id of
// the backend row with the same key: the oldest one when there are several.
void Pass::adoptByNaturalKey(const SyncTableSpec& spec, std::vector<Outgoing>& withoutId,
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
      tally(stats_, Fate::Later);
    } else {
      still.push_back(std::move(out));
    }
  }
  withoutId = std::move(still);
}

// The oldest backend row of each key value, in reads of a page each. Rows
// come oldest first; a full page may hide older rows of the values it did
// not show, so those are asked again without the values already settled.
KeyLookup Pass::oldestByKey(const SyncTableSpec& spec, const std::string& key,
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

void Pass::sendBatch(const SyncTableSpec& spec, std::vector<Outgoing>& batch) {
  json payload = json::array();
  for (const auto& out : batch) payload.push_back(out.payload);
  json stored;
  try {
    beforeRequest();
    stored = remote_.upsert(spec.table, payload);
  } catch (const AnswerTooLarge&) {
    // The stored rows' echo outgrew the answer: the rows keep their ids, so
    // sending them again in halves merges into what was stored.
    if (batch.size() == 1) {
      setAsideTooLarge(spec, {{batch.front().localId, batch.front().read.back()}});
      return;
    }
    pushPageSize_ = std::max(1, static_cast<int>(batch.size() / 2));
    sendInParts(spec, batch, false);
    return;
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
void Pass::sendInParts(const SyncTableSpec& spec, std::vector<Outgoing>& batch, bool oneByOne) {
  for (std::size_t at = 0, size = 1; at < batch.size(); at += size) {
    size = oneByOne ? 1 : static_cast<std::size_t>(pushPageSize_);
    std::vector<Outgoing> part;
    for (std::size_t i = at; i < std::min(batch.size(), at + size); ++i)
      part.push_back(std::move(batch[i]));
    sendBatch(spec, part);
  }
}

// Refusals of each pending row (by local id), counted over passes.
std::map<std::int64_t, int> Pass::readRefusals(const SyncTableSpec& spec) {
  std::map<std::int64_t, int> counts;
  auto stored = json::parse(metaValue(local_, pushRefusalsKey(spec.table)), nullptr, false);
  if (stored.is_object())
    for (const auto& [id, count] : stored.items())
      if (count.is_number_integer()) counts[std::stoll(id)] = count.get<int>();
  return counts;
}

void Pass::writeRefusals(const SyncTableSpec& spec) {
  json out = json::object();
  for (const auto& [id, count] : refusals_) out[std::to_string(id)] = count;
  writeMeta(local_, pushRefusalsKey(spec.table), out.dump());
}

// A row the backend refuses pass after pass would stay pending for ever and
// keep the backend's own copy out: after a few refusals it is marked
// rejected (no longer sent), the learner's version is kept in
// `sync_refused_rows` for Settings to list, and the backend's copy, when
// there is one, is fetched to take the row's place.
void Pass::refused(const SyncTableSpec& spec, const Outgoing& out, const SyncFailure& e) {
  // The code and the backend's own message; never the details, which quote
  // the row itself.
  const std::string code = refusalCode(e);
  const std::string reason = "refused by the backend: " + code +
                             (code.empty() || std::string(e.what()).empty() ? "" : " ") + e.what();
  logSkippedRow(spec.table, std::to_string(out.localId), reason);
  const int count = ++refusals_[out.localId];
  bool rejected = false;
  ensureSession();
  local_.transaction([&] {
    if (count >= options_.refusalsBeforeRejecting) {
      refusals_.erase(out.localId);
      const auto marked = local_.execute("UPDATE " + spec.table +
                                             " SET sync_status = 'rejected' WHERE id = $1 AND "
                                             "sync_status = 'pending'",
                                         {out.localId});
      if (marked.rowsAffected > 0) {
        rejected = true;
        keepRefused(spec, out, code, e.what());
        logRejected(spec, out.localId, reason);
        const auto id = out.payload.find("id");
        if (id != out.payload.end() && id->is_string()) holdWaiting(spec, id->get<std::string>());
      }
    }
    writeRefusals(spec);
  });
  tally(stats_, rejected ? Fate::Rejected : Fate::Refused);
}

// The backend's copy of a row is asked for by id on the next pulls until it is stored.
void Pass::holdWaiting(const SyncTableSpec& spec, const std::string& remoteId) {
  local_.execute(
      "INSERT INTO sync_held_rows (table_name, remote_id, state) VALUES ($1, $2, 'waiting') "
      "ON CONFLICT(table_name, remote_id) DO UPDATE SET state = 'waiting'",
      {spec.table, remoteId});
}

std::string Pass::refusalCode(const SyncFailure& e) {
  if (!e.codeText().empty()) return e.codeText();
  if (e.code().is_number()) return e.code().dump();
  return e.status() ? "HTTP " + std::to_string(*e.status()) : std::string();
}

// In the transaction that marks the row rejected: the learner's version is
// never without a place, whatever the pull does with the row afterwards.
void Pass::keepRefused(const SyncTableSpec& spec, const Outgoing& out, const std::string& code,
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

void Pass::logRejected(const SyncTableSpec& spec, std::int64_t id, const std::string& reason) {
  try {
    logs::warn("sync",
               "[sync] sync row rejected " +
                   json{{"table", spec.table}, {"id", std::to_string(id)}, {"reason", reason}}.dump(
                       -1, ' ', false, json::error_handler_t::replace));
  } catch (...) {
  }
}

// One statement, so no local write can fall between the check and the mark.
bool Pass::markSyncedIfUnchanged(const SyncTableSpec& spec, const Outgoing& out,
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
void Pass::markPushed(const SyncTableSpec& spec, const std::vector<Outgoing>& batch,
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
        tally(stats_, Fate::Later);
        continue;
      }
      try {
        const std::string remoteId = (*answer)["id"].get<std::string>();
        if (markSyncedIfUnchanged(spec, out, remoteId,
                                  toIsoTimestamp(answer->value("updated_at", json())))) {
          tally(stats_, Fate::Pushed);
          if (refusals_.erase(out.localId) > 0) writeRefusals(spec);
          if (unsent_.erase(out.localId) > 0)
            local_.execute("DELETE FROM sync_unsent_rows WHERE table_name = $1 AND local_id = $2",
                           {spec.table, out.localId});
        } else {
          // Changed while its upload was under way: the change goes with the
          // next pass, which must merge into the row just stored.
          local_.execute("UPDATE " + spec.table +
                             " SET remote_id = $1 WHERE id = $2 AND "
                             "(remote_id IS NULL OR remote_id = '')",
                         {remoteId, out.localId});
          tally(stats_, Fate::Later);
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
void Pass::removeOnBackend() {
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
    const bool known = std::any_of(syncTables().begin(), syncTables().end(),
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

}  // namespace quorvo::sync::pass_internal
