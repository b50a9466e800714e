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
// too: a held row is asked for again in full only when it may be stored now
// (its parent is here, the schema changed, or it is a kept edit), and the rest
// are looked for by id alone, `kHeldChecksPerPass` requests a table a pass, in
// turn, so that rows the backend deleted leave.
//
// A held row leaves `sync_held_rows` only when
// - it is stored (pulled again, or fetched by id);
// - it turns out unchanged (this device holds it as new or newer);
// - it turns out to be nothing of this account's (dropped: another account's
//   row, an older copy);
// - the backend no longer has it (an empty answer to its id asked alone);
// - the account's data is wiped from this device.
//
// Each row the pass handles has one outcome (`Fate`), counted in one place
// (`tally`); each outcome says where the row goes.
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

const char* fateName(Fate fate) {
  switch (fate) {
    case Fate::Pushed:
      return "pushed";
    case Fate::Stored:
      return "stored";
    case Fate::Unchanged:
      return "unchanged";
    case Fate::Orphaned:
      return "orphaned";
    case Fate::WaitsForParent:
      return "waiting";
    case Fate::Unfit:
      return "unfit";
    case Fate::TooLarge:
      return "tooLarge";
    case Fate::OutOfRange:
      return "outOfRange";
    case Fate::Refused:
      return "refused";
    case Fate::Rejected:
      return "rejected";
    case Fate::Later:
      return "later";
    case Fate::Dropped:
      return "dropped";
    case Fate::Conflict:
      return "conflict";
  }
  return "unknown";
}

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

std::string heldCheckKey(const std::string& table) {
  return "held_checked:" + table;
}

// The one place outcomes become stats: each row under one field.
void tally(SyncStats& stats, Fate fate, std::int64_t n = 1) {
  auto skipped = [&](std::int64_t& field) {
    field += n;
    stats.skipped += n;
  };
  switch (fate) {
    case Fate::Pushed:
      stats.pushed += n;
      break;
    case Fate::Stored:
      stats.pulled += n;
      break;
    case Fate::Orphaned:
      stats.orphaned += n;
      break;
    case Fate::Rejected:
      stats.rejected += n;
      break;
    case Fate::Unchanged:
      skipped(stats.unchanged);
      break;
    case Fate::WaitsForParent:
      skipped(stats.waiting);
      break;
    case Fate::Unfit:
      skipped(stats.unfit);
      break;
    case Fate::TooLarge:
      skipped(stats.tooLarge);
      break;
    case Fate::OutOfRange:
      skipped(stats.outOfRange);
      break;
    case Fate::Refused:
      skipped(stats.refused);
      break;
    case Fate::Later:
      skipped(stats.later);
      break;
    case Fate::Dropped:
      skipped(stats.dropped);
      break;
    case Fate::Conflict:
      skipped(stats.conflicts);
      break;
  }
}
// Ids or keys in one in.(...) filter: the request line stays well inside the
// 8 KB that servers and proxies accept.
constexpr std::size_t kMaxInValues = 50;
// The bounds of one held row's entry (see the rule at the top).
constexpr std::size_t kMaxRemoteIdBytes = 128;
constexpr std::size_t kMaxReasonBytes = 200;
// Requests a pass spends per table looking for held rows the backend may have
// deleted: 50 ids each.
constexpr int kHeldChecksPerPass = 4;

std::string cutReason(const std::string& reason) {
  if (reason.size() <= kMaxReasonBytes) return reason;
  std::size_t end = kMaxReasonBytes;
  // Never in the middle of a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
  return reason.substr(0, end) + "...";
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

// About what `value` takes as JSON text, counted without recursion (a value
// may nest deeper than a stack), and no further than just past `limit`.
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

  // A local row that cannot go this time, logged with its reason.
  void skipBadRow(const std::string& table, const std::string& id, const std::string& reason,
                  Fate fate = Fate::Unfit) {
    tally(stats_, fate);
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
    unsent_.clear();
    for (const auto& row :
         local_.select("SELECT local_id, updated_at FROM sync_unsent_rows WHERE table_name = $1",
                       {spec.table}))
      unsent_[row.integer("local_id")] = row.optionalText("updated_at").value_or("");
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
    // Rows larger than any row may be, with the updated_at they were read at.
    std::vector<std::pair<std::int64_t, SqlValue>> tooLarge;
  };

  void pushPage(const SyncTableSpec& spec, const std::vector<json>& rows) {
    auto plan = planPush(spec, rows);
    setAsideTooLarge(spec, plan.tooLarge);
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
  void setAsideTooLarge(const SyncTableSpec& spec,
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

  void markOrphans(const SyncTableSpec& spec, const std::vector<std::int64_t>& orphans) {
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
        tally(stats_, Fate::Later);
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
  void holdWaiting(const SyncTableSpec& spec, const std::string& remoteId) {
    local_.execute(
        "INSERT INTO sync_held_rows (table_name, remote_id, state) VALUES ($1, $2, 'waiting') "
        "ON CONFLICT(table_name, remote_id) DO UPDATE SET state = 'waiting'",
        {spec.table, remoteId});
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
    // Pending, and set aside as too large to send as it stands.
    bool setAside = false;
  };

  using RemoteParents = std::map<std::string, std::unordered_map<std::string, std::int64_t>>;

  // The held rows of the table being pulled: how many there are (nothing to
  // release while there are none).
  struct Held {
    std::int64_t count = 0;
  };

  static bool holds(Fate fate) {
    return fate == Fate::WaitsForParent || fate == Fate::Unfit || fate == Fate::TooLarge ||
           fate == Fate::Conflict;
  }

  static const char* heldState(Fate fate) {
    if (fate == Fate::WaitsForParent) return "waiting";
    if (fate == Fate::Conflict) return "conflict";
    return "unfit";
  }

  // Rows held for later first (their parents may have come since, or the schema
  // changed), then every page after the table's cursor until the backend has
  // no more or a bound of the pass is reached.
  void pull(const SyncTableSpec& spec) {
    Held held{heldCount(spec)};
    if (held.count > 0) fetchHeld(spec, held);
    pullChanged(spec, held);
  }

  std::int64_t heldCount(const SyncTableSpec& spec) {
    auto rows = local_.select("SELECT COUNT(*) AS c FROM sync_held_rows WHERE table_name = $1",
                              {spec.table});
    return rows.empty() ? 0 : rows.front().integer("c");
  }

  // Writes where a row the pull did not store goes, or removes what was held
  // of a row that is stored now. Inside the page's transaction.
  void settleHeld(const SyncTableSpec& spec, const std::string& remoteId, const Verdict& verdict,
                  Held& held) {
    if (remoteId.empty()) return;
    if (holds(verdict.fate)) {
      const auto stored = local_.execute(
          "INSERT INTO sync_held_rows (table_name, remote_id, state, reason, schema_version, "
          "parent_table, parent_id) VALUES ($1, $2, $3, $4, $5, $6, $7) "
          "ON CONFLICT(table_name, remote_id) DO UPDATE SET state = excluded.state, "
          "reason = excluded.reason, schema_version = excluded.schema_version, "
          "parent_table = excluded.parent_table, parent_id = excluded.parent_id",
          {spec.table, remoteId, std::string(heldState(verdict.fate)), cutReason(verdict.reason),
           schemaVersion_,
           verdict.parentTable.empty() ? data::sqlNull() : SqlValue(verdict.parentTable),
           verdict.parentId.empty() ? data::sqlNull() : SqlValue(verdict.parentId)});
      // Counted once per write: an overcount only costs a DELETE that finds nothing.
      held.count += stored.rowsAffected;
      return;
    }
    // Stored, already here, or nothing of ours: no longer asked for.
    if (held.count > 0 && (verdict.fate == Fate::Stored || verdict.fate == Fate::Unchanged ||
                           verdict.fate == Fate::Dropped)) {
      const auto removed =
          local_.execute("DELETE FROM sync_held_rows WHERE table_name = $1 AND remote_id = $2",
                         {spec.table, remoteId});
      held.count -= removed.rowsAffected;
    }
  }

  void settleHeld(const SyncTableSpec& spec, const std::string& remoteId, Fate fate,
                  const std::string& reason, Held& held) {
    settleHeld(spec, remoteId, Verdict{fate, reason}, held);
  }

  // Held rows asked for by id in full when they may be stored now: those
  // waiting for a parent that is here (or for one not named), those judged
  // unfit under another schema, and kept edits. The others are looked for by
  // id alone, a few requests' worth a pass in turn, so that a row the backend
  // deleted leaves. A failed read keeps every one of them.
  void fetchHeld(const SyncTableSpec& spec, Held& held) {
    std::string due =
        "SELECT remote_id FROM sync_held_rows h WHERE table_name = $1 AND (state = 'conflict' OR "
        "(state = 'unfit' AND schema_version <> $2) OR (state = 'waiting' AND (parent_id IS NULL "
        "OR parent_table IS NULL";
    for (const auto& parent : syncTables())
      due += " OR (parent_table = '" + parent.table + "' AND EXISTS (SELECT 1 FROM " +
             parent.table + " p WHERE p.remote_id = h.parent_id))";
    due += "))) ORDER BY remote_id";
    std::vector<std::string> ids;
    for (const auto& row : local_.select(due, {spec.table, schemaVersion_}))
      ids.push_back(row.text("remote_id"));
    for (std::size_t at = 0; at < ids.size(); at += kMaxInValues) {
      const auto end = std::min(ids.size(), at + kMaxInValues);
      fetchByIds(spec,
                 {ids.begin() + static_cast<std::ptrdiff_t>(at),
                  ids.begin() + static_cast<std::ptrdiff_t>(end)},
                 held);
    }
    checkHeldExist(spec, std::set<std::string>(ids.begin(), ids.end()), held);
  }

  // The held rows not fetched in full, in turn from where the last pass
  // stopped, asked for by id alone: those the backend no longer has leave.
  void checkHeldExist(const SyncTableSpec& spec, const std::set<std::string>& fetched, Held& held) {
    const std::string key = heldCheckKey(spec.table);
    const std::string from = metaValue(local_, key);
    const auto limit = static_cast<std::int64_t>(kHeldChecksPerPass * kMaxInValues);
    std::vector<std::string> ids;
    auto take = [&](const std::string& sql, const SqlValues& values) {
      for (const auto& row : local_.select(sql, values)) {
        auto id = row.text("remote_id");
        if (!fetched.count(id) && std::find(ids.begin(), ids.end(), id) == ids.end())
          ids.push_back(std::move(id));
      }
    };
    take(
        "SELECT remote_id FROM sync_held_rows WHERE table_name = $1 AND remote_id > $2 ORDER BY "
        "remote_id LIMIT $3",
        {spec.table, from, limit});
    if (static_cast<std::int64_t>(ids.size()) < limit && !from.empty())
      take(
          "SELECT remote_id FROM sync_held_rows WHERE table_name = $1 AND remote_id <= $2 ORDER "
          "BY remote_id LIMIT $3",
          {spec.table, from, limit - static_cast<std::int64_t>(ids.size())});
    if (ids.empty()) return;
    for (std::size_t at = 0; at < ids.size(); at += kMaxInValues) {
      const auto end = std::min(ids.size(), at + kMaxInValues);
      stillThere(spec,
                 {ids.begin() + static_cast<std::ptrdiff_t>(at),
                  ids.begin() + static_cast<std::ptrdiff_t>(end)},
                 held);
      ensureSession();
      writeMeta(local_, key, ids[end - 1]);
    }
  }

  // Only an empty answer to ids asked on their own proves them gone: a shorter
  // answer may be a backend's cap, so the missing ids are asked again alone.
  void stillThere(const SyncTableSpec& spec, const std::vector<std::string>& part, Held& held) {
    SelectQuery query;
    query.table = spec.table;
    query.columns = {"id"};
    query.filters.emplace_back("id", inList(part));
    query.limit = static_cast<int>(part.size());
    json page;
    try {
      beforeRequest();
      page = remote_.select(query);
    } catch (const SyncFailure& e) {
      // The backend refuses an id it can hold no row under (not of its form):
      // found alone, that row is gone for good.
      if (!isRowRefusal(e)) throw;
      if (part.size() == 1) return forget(spec, part, held);
      const auto half = static_cast<std::ptrdiff_t>(part.size() / 2);
      stillThere(spec, {part.begin(), part.begin() + half}, held);
      stillThere(spec, {part.begin() + half, part.end()}, held);
      return;
    }
    if (!page.is_array()) return;
    std::vector<std::string> missing;
    for (const auto& id : part)
      if (std::none_of(page.begin(), page.end(), [&](const json& r) { return idOf(r) == id; }))
        missing.push_back(id);
    if (missing.empty()) return;
    if (missing.size() < part.size()) return stillThere(spec, missing, held);
    forget(spec, part, held);
  }

  void forget(const SyncTableSpec& spec, const std::vector<std::string>& ids, Held& held) {
    ensureSession();
    local_.transaction([&] {
      for (const auto& id : ids)
        held.count -= local_
                          .execute(
                              "DELETE FROM sync_held_rows WHERE table_name = $1 AND "
                              "remote_id = $2",
                              {spec.table, id})
                          .rowsAffected;
    });
    logSkippedRow(spec.table, ids.front(),
                  "held rows no longer on the backend, forgotten: " + std::to_string(ids.size()));
  }

  // An answer too large for its request is asked again in halves; one row
  // too large on its own stays held as unfit, under this schema.
  void fetchByIds(const SyncTableSpec& spec, const std::vector<std::string>& part, Held& held) {
    SelectQuery query;
    query.table = spec.table;
    query.filters.emplace_back("id", inList(part));
    query.limit = static_cast<int>(part.size());
    json page;
    try {
      beforeRequest();
      page = remote_.select(query);
    } catch (const AnswerTooLarge& e) {
      if (part.size() > 1) {
        const auto half = static_cast<std::ptrdiff_t>(part.size() / 2);
        fetchByIds(spec, {part.begin(), part.begin() + half}, held);
        fetchByIds(spec, {part.begin() + half, part.end()}, held);
        return;
      }
      PageTally tally;
      ensureSession();
      local_.transaction([&] {
        settleHeld(spec, part.front(), Fate::TooLarge, tooLargeReason(), held);
        tally.add(Fate::TooLarge, part.front(), tooLargeReason());
        tally.into(stats_);
      });
      logPage(spec, "held rows fetched again", tally);
      return;
    }
    if (!page.is_array()) return;
    if (forgetGone(spec, part, page, held)) return;
    const auto lastOf = lastIndexById(page);
    const auto locals = localRowsOf(spec, page);
    const auto parents = localParentsOf(spec, page);
    PageTally tally;
    ensureSession();
    local_.transaction([&] {
      for (std::size_t i = 0; i < page.size(); ++i) {
        auto& r = page[i];
        const std::string id = idOf(r);
        // Not one of the rows asked for: nothing to hold or release.
        if (id.empty() || std::find(part.begin(), part.end(), id) == part.end()) continue;
        if (lastOf.at(id) != i) continue;
        if (const auto position = positionOf(r); position && aheadOfServer(position->updatedAt)) {
          // Stays held; asked again by a later pass.
          tally.add(Fate::Later, id, "updated_at lies ahead of the backend's clock");
          continue;
        }
        const auto verdict = storeIfFit(spec, r, locals, parents);
        settleHeld(spec, id, verdict, held);
        tally.add(verdict.fate, id, verdict.reason);
      }
      tally.into(stats_);
    });
    logPage(spec, "held rows fetched again", tally);
  }

  // A held row the backend no longer has (deleted there, or never ours) can
  // never be stored, and would hold its room in the table for ever. Only an
  // empty answer to ids asked on their own proves that: a shorter answer may
  // be a backend's cap, so the missing ids are asked for again by themselves.
  // True when the answer had nothing else to apply.
  bool forgetGone(const SyncTableSpec& spec, const std::vector<std::string>& part, const json& page,
                  Held& held) {
    if (page.empty()) {
      forget(spec, part, held);
      return true;
    }
    std::vector<std::string> missing;
    for (const auto& id : part)
      if (std::none_of(page.begin(), page.end(), [&](const json& r) { return idOf(r) == id; }))
        missing.push_back(id);
    if (!missing.empty() && missing.size() < part.size()) fetchByIds(spec, missing, held);
    return false;
  }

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

  // One line for a page that left rows out; nothing for a page stored whole.
  static void logPage(const SyncTableSpec& spec, const char* what, const PageTally& tally) {
    if (tally.samples.empty()) return;
    try {
      json counts = json::object();
      for (const auto& [fate, n] : tally.counts) counts[fateName(fate)] = n;
      logs::warn("sync",
                 std::string("[sync] ") + what + " " +
                     json{{"table", spec.table}, {"rows", counts}, {"some", tally.samples}}.dump(
                         -1, ' ', false, json::error_handler_t::replace));
    } catch (...) {
    }
  }

  std::string tooLargeReason() const {
    return "larger than " + std::to_string(options_.maxRowBytes) + " bytes";
  }

  static std::string idOf(const json& r) {
    if (!r.is_object()) return {};
    auto id = r.find("id");
    return id != r.end() && id->is_string() ? id->get<std::string>() : std::string();
  }

  static std::unordered_map<std::string, std::size_t> lastIndexById(const json& page) {
    std::unordered_map<std::string, std::size_t> lastOf;
    for (std::size_t i = 0; i < page.size(); ++i)
      if (auto id = idOf(page[i]); !id.empty()) lastOf[id] = i;
    return lastOf;
  }

  // What becomes of one backend row that lies in the range asked for, with
  // the reason when it is not stored. Reads nothing and writes nothing: what
  // it needs of this device (the local copies of the page's rows, their
  // parents) was read with the page.
  Verdict judge(const SyncTableSpec& spec, const json& r,
                const std::unordered_map<std::string, LocalRow>& locals,
                const RemoteParents& parents) const {
    static const json kNull;
    const std::string id = idOf(r);
    if (id.empty()) return {Fate::Dropped, "the row has no id"};
    if (id.size() > kMaxRemoteIdBytes)
      return {Fate::Dropped, "the id is longer than any id of this backend"};
    if (!options_.userId.empty()) {
      const auto owner = r.find("user_id");
      if (owner != r.end() && (!owner->is_string() || owner->get<std::string>() != options_.userId))
        return {Fate::Dropped, "the row belongs to another account"};
    }
    if (auto why = whyUnfit(spec, r)) return {Fate::Unfit, *why};
    if (jsonBytes(r, options_.maxRowBytes) > options_.maxRowBytes)
      return {Fate::TooLarge, tooLargeReason()};
    auto cellOf = [&](const std::string& name) -> const json& {
      auto it = r.find(name);
      return it == r.end() ? kNull : *it;
    };
    const auto local = locals.find(id);
    if (local != locals.end()) {
      // A change made here that cannot be sent while it is too large would
      // otherwise keep the backend's edit out unseen: the edit is kept.
      if (local->second.setAside)
        return {Fate::Conflict,
                "changed on the backend while the change here is set aside as too large"};
      // A change made on this device and not yet pushed wins over the backend,
      // and so does a newer one; a change the backend refused for good does not.
      if (local->second.status == "pending" || (local->second.status != "rejected" &&
                                                toIsoTimestamp(SqlValue{local->second.updatedAt}) >=
                                                    toIsoTimestamp(cellOf("updated_at"))))
        return {Fate::Unchanged, ""};
    }
    Verdict verdict;
    verdict.values.reserve(spec.columns.size() + 2);
    try {
      for (const auto& column : spec.columns) {
        const auto* fk = spec.foreignKey(column.name);
        const json& cell = cellOf(column.name);
        if (fk == nullptr) {
          verdict.values.push_back(toLocalValue(cell, column));
          continue;
        }
        if (cell.is_null()) {
          verdict.values.push_back(data::sqlNull());
          continue;
        }
        auto parent = parentTableOf(*fk, r);
        if (!parent) return {Fate::Unfit, fk->discriminator + " names no table here"};
        if (!cell.is_string()) return {Fate::Unfit, column.name + " is not a backend id"};
        auto pit = parents.find(*parent);
        const auto found = pit == parents.end() ? nullptr : &pit->second;
        auto parentId = found ? found->find(cell.get<std::string>()) : decltype(found->end()){};
        if (!found || parentId == found->end())
          return {Fate::WaitsForParent, "its parent in " + *parent + " is not here yet", *parent,
                  cell.get<std::string>()};
        verdict.values.push_back(parentId->second);
      }
    } catch (const BadRowValue& e) {
      return {Fate::Unfit, e.what()};
    }
    return verdict;
  }

  // The row judged, and stored when it is judged storable. The local schema
  // may still refuse it (a CHECK list that grows in a later schema): it is
  // held as unfit then.
  Verdict storeIfFit(const SyncTableSpec& spec, const json& r,
                     const std::unordered_map<std::string, LocalRow>& locals,
                     const RemoteParents& parents) {
    Verdict verdict = judge(spec, r, locals, parents);
    if (verdict.fate != Fate::Stored) return verdict;
    ensureSession();
    const auto local = locals.find(idOf(r));
    auto& values = verdict.values;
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
        if (local_.execute(sql, values).rowsAffected == 0) verdict.fate = Fate::Unchanged;
      } else {
        std::string sql = "INSERT INTO " + spec.table + " (";
        for (const auto& column : spec.columns) sql += column.name + ", ";
        sql += "remote_id, sync_status) VALUES (" + placeholders(1, spec.columns.size() + 1) +
               ", 'synced')";
        values.push_back(idOf(r));
        local_.execute(sql, values);
      }
    } catch (const data::SqlError& e) {
      if (!isConstraintError(e)) throw;
      verdict.fate = Fate::Unfit;
      verdict.reason = e.what();
    }
    values.clear();
    return verdict;
  }

  // A query's lower bound: rows after `at` (after its time alone when it
  // names no id).
  static bool after(const PullPosition& row, const PullPosition& at) {
    const auto tr = parseTimestamp(row.updatedAt);
    const auto ta = parseTimestamp(at.updatedAt);
    if (tr != ta) return tr > ta;
    return !at.id.empty() && row.id > at.id;
  }

  SelectQuery pageQuery(const SyncTableSpec& spec, const PullPosition& from, int limit) const {
    SelectQuery query;
    query.table = spec.table;
    query.order = "updated_at.asc,id.asc";
    query.limit = limit;
    if (from.id.empty())
      query.filters = {{"updated_at", "gt." + from.updatedAt}};
    else
      query.filters = {keysetAfter(from)};
    return query;
  }

  static PullPosition positionAt(const PullCursor& cursor) { return {cursor.updatedAt, cursor.id}; }

  // The backend's clock now, when its answers have told it.
  std::optional<std::int64_t> serverMicros() const {
    if (options_.serverNow)
      if (auto server = options_.serverNow())
        return std::chrono::duration_cast<std::chrono::microseconds>(server->time_since_epoch())
            .count();
    return std::nullopt;
  }

  // The rows after the cursor, page by page, each row stored or held before
  // the cursor passes it, in one transaction per page. A partial table goes on
  // from its exact place; the window behind the cursor is read once more only
  // when rows in it were read too soon, after the table has caught up.
  void pullChanged(const SyncTableSpec& spec, Held& held, bool mayBringBack = true) {
    const auto stored = readPullCursor(local_, spec.table);
    PullCursor cursor = stored.value_or(PullCursor{});
    const auto lookbackMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.lookback).count();
    if (stored && !stored->settled && !stored->recheckFrom) {
      // A cursor from before the recheck was kept: its window is read once.
      if (auto micros = parseTimestamp(stored->updatedAt))
        cursor.recheckFrom = PullPosition{formatIsoMicros(*micros - lookbackMs * 1000), ""};
      cursor.caughtUp = true;
    }
    auto recheckDue = [&] {
      return stored && cursor.recheckFrom && cursor.caughtUp &&
             nowMs() >= cursor.seenAtMs + lookbackMs;
    };
    bool rechecking = recheckDue();
    bool rechecked = false;
    PullPosition from = rechecking ? *cursor.recheckFrom
                        : stored   ? positionAt(*stored)
                                   : PullPosition{kEpochCursor, ""};
    const PullCursor before = cursor;
    auto save = [&] {
      cursor.settled = !cursor.recheckFrom.has_value();
      // No row has placed the cursor yet: the next pass starts at the beginning again.
      if (cursor.id.empty()) return;
      if (!stored || !sameCursor(before, cursor)) {
        ensureSession();
        writeCursor(spec.table, cursor);
      }
    };
    const std::int64_t budget = options_.maxPulledRowsPerTable;
    std::int64_t read = 0;
    int limit = options_.pageSize;
    for (;;) {
      if (budget > 0 && read >= budget) {
        cursor.caughtUp = false;
        save();
        logPartial(spec, read, "table pulled in part");
        return;
      }
      const int asked =
          budget > 0 ? static_cast<int>(std::min<std::int64_t>(limit, budget - read)) : limit;
      json page;
      try {
        beforeRequest();
        page = remote_.select(pageQuery(spec, from, asked));
      } catch (const AnswerTooLarge&) {
        if (asked > 1) {
          limit = std::max(1, asked / 2);
          continue;
        }
        read += 1;
        if (!holdTooLargeHead(spec, from, cursor, held)) {
          cursor.caughtUp = false;
          save();
          return;
        }
        continue;
      }
      // The first answer of the pass may be the first word of the backend's
      // clock: a cursor it shows to lie ahead is brought back, once, and the
      // table asked again from there.
      if (mayBringBack && bringCursorBack(spec, stored)) return pullChanged(spec, held, false);
      mayBringBack = false;
      if (limit < options_.pageSize) limit = std::min(options_.pageSize, limit * 2);
      if (!page.is_array() || page.empty()) {
        cursor.caughtUp = true;
        if (rechecking) {
          cursor.recheckFrom.reset();
          rechecking = false;
          rechecked = true;
        }
        if (!rechecked && cursor.recheckFrom && nowMs() >= cursor.seenAtMs + lookbackMs) {
          // Caught up, and whatever was open behind the cursor has committed by now.
          rechecking = true;
          rechecked = true;
          from = *cursor.recheckFrom;
          continue;
        }
        save();
        return;
      }
      read += static_cast<std::int64_t>(page.size());
      const auto outcome = applyPulledPage(spec, page, from, cursor, held, rechecking, save);
      if (outcome == PageEnd::More) continue;
      if (outcome == PageEnd::NoPlace) {
        logBackendFault(spec, page.size());
        return;
      }
      return;  // PageEnd::Later: the rest comes in its own time
    }
  }

  enum class PageEnd { More, Later, NoPlace };

  // Rows come in the keyset order asked for: a page that breaks it may hold a
  // row from further on than rows it left out, and the cursor would pass
  // those for good. It is the backend's fault, refused like a page with more
  // rows than asked for; the cursor stays. Rows that cannot say where they
  // stand are not placed, and do not count.
  static void checkKeysetOrder(const SyncTableSpec& spec, const json& page) {
    std::optional<PullPosition> last;
    for (const auto& r : page) {
      auto position = positionOf(r);
      if (!position) continue;
      if (last && before(*position, *last))
        throw SyncFailure("The backend answered " + spec.table +
                          " rows out of the order asked for (updated_at, id): row " + position->id +
                          " after row " + last->id);
      last = std::move(position);
    }
  }

  // Applies one page in order: each row's outcome, what is held, the cursor
  // after the last row handled, all in one transaction.
  template <typename Save>
  PageEnd applyPulledPage(const SyncTableSpec& spec, json& page, PullPosition& from,
                          PullCursor& cursor, Held& held, bool& rechecking, Save& save) {
    checkKeysetOrder(spec, page);
    const auto lastOf = lastIndexById(page);
    const auto locals = localRowsOf(spec, page);
    const auto parents = localParentsOf(spec, page);
    const std::optional<PullPosition> cursorBeforePage =
        cursor.id.empty() && cursor.updatedAt.empty()
            ? std::nullopt
            : std::optional<PullPosition>(positionAt(cursor));
    PageTally tally;
    PageEnd end = PageEnd::More;
    bool moved = false;
    bool advanced = false;
    const PullPosition asked = from;
    ensureSession();
    local_.transaction([&] {
      for (std::size_t i = 0; i < page.size(); ++i) {
        const json& r = page[i];
        const auto position = positionOf(r);
        const std::string id = idOf(r);
        if (position && !after(*position, asked)) {
          // Not what was asked for: the range behind it was read already.
          tally.add(Fate::OutOfRange, id, "served outside the range asked for");
          continue;
        }
        if (position && aheadOfServer(position->updatedAt)) {
          // It comes in its own time: the cursor stays behind it, and so do the
          // rows after it.
          tally.add(Fate::Later, id, "updated_at lies ahead of the backend's clock");
          end = PageEnd::Later;
          break;
        }
        Verdict verdict;
        if (!id.empty() && lastOf.at(id) != i)
          verdict = {Fate::Dropped, "the page holds this id again"};
        else if (!position && !id.empty() && id.size() <= kMaxRemoteIdBytes)
          verdict = {Fate::Unfit, "updated_at does not read"};
        else
          verdict = storeIfFit(spec, r, locals, parents);
        settleHeld(spec, id, verdict, held);
        tally.add(verdict.fate, id, verdict.reason);
        if (!position) continue;  // the rows after it carry the cursor past it
        if (after(*position, from)) from = *position;
        moved = true;
        if (cursor.id.empty() || before(positionAt(cursor), *position)) {
          cursor.updatedAt = position->updatedAt;
          cursor.id = position->id;
          advanced = true;
          if (rechecking) {
            // Past the cursor: everything behind it has been read again.
            cursor.recheckFrom.reset();
            rechecking = false;
          }
        } else if (rechecking) {
          cursor.recheckFrom = *position;
        }
      }
      if (advanced) noteReadTime(cursor, cursorBeforePage);
      if (end == PageEnd::More && !moved) end = PageEnd::NoPlace;
      if (end == PageEnd::NoPlace) cursor.caughtUp = false;
      if (end == PageEnd::Later) cursor.caughtUp = true;
      save();
      tally.into(stats_);
    });
    logPage(spec, "pulled page", tally);
    return end;
  }

  // Rows up to the cursor read before any transaction stamped among them
  // must have committed are read once more later, from where the page began.
  // Without the backend's clock every page counts as read too soon.
  void noteReadTime(PullCursor& cursor, const std::optional<PullPosition>& cursorBeforePage) {
    const auto lookbackMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(options_.lookback).count();
    const auto stamp = parseTimestamp(cursor.updatedAt);
    const auto server = serverMicros();
    if (stamp && server && *stamp <= *server - lookbackMicros) return;
    if (!cursor.recheckFrom)
      cursor.recheckFrom = cursorBeforePage.value_or(PullPosition{kEpochCursor, ""});
    cursor.seenAtMs = nowMs();
  }

  // The first row after `from` is too large to be answered even alone: its
  // place and id are asked for without its columns, and it is held as unfit,
  // so that the cursor may pass it. False when that place cannot be learned.
  bool holdTooLargeHead(const SyncTableSpec& spec, PullPosition& from, PullCursor& cursor,
                        Held& held) {
    SelectQuery query = pageQuery(spec, from, 1);
    query.columns = {"id", "updated_at"};
    beforeRequest();
    json head = remote_.select(query);
    const auto position =
        head.is_array() && !head.empty() ? positionOf(head[0]) : std::optional<PullPosition>();
    if (!position || position->id.size() > kMaxRemoteIdBytes || !after(*position, from) ||
        aheadOfServer(position->updatedAt))
      return false;
    PageTally tally;
    ensureSession();
    local_.transaction([&] {
      settleHeld(spec, position->id, Fate::TooLarge, tooLargeReason(), held);
      tally.add(Fate::TooLarge, position->id, tooLargeReason());
      from = {position->updatedAt, position->id};
      if (cursor.id.empty() || before(positionAt(cursor), from)) {
        cursor.updatedAt = from.updatedAt;
        cursor.id = from.id;
      }
      writeCursor(spec.table, cursor);
      tally.into(stats_);
    });
    logPage(spec, "pulled page", tally);
    return true;
  }

  static bool before(const PullPosition& a, const PullPosition& b) {
    const auto ta = parseTimestamp(a.updatedAt);
    const auto tb = parseTimestamp(b.updatedAt);
    if (ta != tb) return ta < tb;
    return a.id < b.id;
  }

  static bool sameCursor(const PullCursor& a, const PullCursor& b) {
    return a.updatedAt == b.updatedAt && a.id == b.id && a.seenAtMs == b.seenAtMs &&
           a.settled == b.settled && a.recheckFrom == b.recheckFrom && a.caughtUp == b.caughtUp;
  }

  // The table stopped at a bound of the pass: what it pulled stays, its
  // cursor stands after the last row handled, and the next pass goes on from there.
  void logPartial(const SyncTableSpec& spec, std::int64_t rows, const char* why) {
    try {
      json extra = {
          {"table", spec.table}, {"rows", rows}, {"limit", options_.maxPulledRowsPerTable}};
      logs::info("sync", std::string("[sync] ") + why + " " + extra.dump());
    } catch (...) {
    }
  }

  static void logBackendFault(const SyncTableSpec& spec, std::size_t rows) {
    try {
      logs::warn("sync",
                 "[sync] the backend answered no row after the place asked for; the table "
                 "waits for the next sync " +
                     json{{"table", spec.table}, {"rows", rows}}.dump());
    } catch (...) {
    }
  }

  // Where a backend row stands in the pull order: its `updated_at` (as the
  // backend wrote it) and id. Nothing when either does not read.
  static std::optional<PullPosition> positionOf(const json& row) {
    if (!row.is_object()) return std::nullopt;
    const auto updated = row.find("updated_at");
    const auto id = row.find("id");
    if (updated == row.end() || !updated->is_string() || id == row.end() || !id->is_string() ||
        id->get_ref<const std::string&>().empty() ||
        !parseTimestamp(updated->get_ref<const std::string&>()))
      return std::nullopt;
    return PullPosition{updated->get<std::string>(), id->get<std::string>()};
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

  // A cursor is a time the backend stamped, so it never lies ahead of the
  // backend's clock - unless that clock stepped back since, by any amount:
  // every row written after the step would then stay behind it. It goes back
  // to the backend's time of the pass that stored it (the time since then
  // measured on this device), less the look-back, so rows written after that
  // pass arrive; rows this device already holds are read again once and kept
  // as they are. `Date` gives the clock to the second; a cursor less than
  // `kDateResolution` ahead of it is no step.
  bool bringCursorBack(const SyncTableSpec& spec, const std::optional<PullCursor>& stored) {
    if (!stored || !options_.serverNow) return false;
    const auto server = options_.serverNow();
    const auto micros = parseTimestamp(stored->updatedAt);
    if (!server || !micros) return false;
    constexpr std::chrono::seconds kDateResolution{2};
    const auto serverMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                  server->time_since_epoch() + kDateResolution)
                                  .count();
    if (*micros <= serverMicros) return false;
    const std::int64_t now = nowMs();
    std::int64_t backMs = 0;  // unknown when the cursor was taken: from the start
    if (stored->seenAtMs > 0)
      backMs = std::chrono::duration_cast<std::chrono::milliseconds>(server->time_since_epoch())
                   .count() -
               std::max<std::int64_t>(0, now - stored->seenAtMs);
    backMs -= std::chrono::duration_cast<std::chrono::milliseconds>(options_.lookback).count();
    PullCursor back;
    back.updatedAt = formatIsoMillis(std::max<std::int64_t>(0, backMs) * 1000);
    back.seenAtMs = now;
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

  static std::pair<std::string, std::string> keysetAfter(const PullPosition& at) {
    return {"or", "(updated_at.gt." + quoteFilterValue(at.updatedAt) + ",and(updated_at.eq." +
                      quoteFilterValue(at.updatedAt) + ",id.gt." + quoteFilterValue(at.id) + "))"};
  }

  std::int64_t nowMs() const {
    const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  }

  void writeCursor(const std::string& table, const PullCursor& cursor) {
    json value = {{"updated_at", cursor.updatedAt},
                  {"id", cursor.id},
                  {"seen_at_ms", cursor.seenAtMs},
                  {"settled", !cursor.recheckFrom.has_value()},
                  {"caught_up", cursor.caughtUp}};
    if (cursor.recheckFrom)
      value["recheck_from"] = {{"updated_at", cursor.recheckFrom->updatedAt},
                               {"id", cursor.recheckFrom->id}};
    writeMeta(local_, pullCursorKey(table), value.dump());
  }

  std::unordered_map<std::string, LocalRow> localRowsOf(const SyncTableSpec& spec,
                                                        const json& page) {
    std::vector<std::string> ids;
    for (const auto& r : page)
      if (auto id = idOf(r); !id.empty()) ids.push_back(id);
    std::unordered_map<std::string, LocalRow> locals;
    if (ids.empty()) return locals;
    SqlValues values(ids.begin(), ids.end());
    for (const auto& row : local_.select(
             "SELECT t.id, t.updated_at, t.sync_status, t.remote_id, u.local_id IS NOT NULL AND "
             "t.sync_status = 'pending' AS set_aside FROM " +
                 spec.table + " t LEFT JOIN sync_unsent_rows u ON u.table_name = '" + spec.table +
                 "' AND u.local_id = t.id AND u.updated_at IS t.updated_at WHERE t.remote_id IN (" +
                 placeholders(1, values.size()) + ")",
             values))
      locals[row.text("remote_id")] = {row.integer("id"),
                                       row.optionalText("updated_at").value_or(""),
                                       row.text("sync_status"), row.integer("set_aside") != 0};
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
  // The table being pushed: its rows set aside as too large, with the
  // updated_at they had then.
  std::map<std::int64_t, std::string> unsent_;
  const std::int64_t schemaVersion_ = schemaVersionOf(local_);
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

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

std::vector<HeldCount> countHeldRows(Connection& local) {
  std::vector<HeldCount> counts;
  for (const auto& row :
       local.select("SELECT table_name, state, reason, COUNT(*) AS c FROM sync_held_rows GROUP BY "
                    "table_name, state, reason ORDER BY table_name, state, reason"))
    counts.push_back(
        {row.text("table_name"), row.text("state"), row.text("reason"), row.integer("c")});
  return counts;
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
