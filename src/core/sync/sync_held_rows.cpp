#include "core/sync/pass_internal.h"

#include <algorithm>
#include "core/logs/log.h"
#include "core/sync/conversions.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync::pass_internal {

bool Pass::holds(Fate fate) {
  return fate == Fate::WaitsForParent || fate == Fate::Unfit || fate == Fate::TooLarge ||
         fate == Fate::Conflict;
}

const char* Pass::heldState(Fate fate) {
  if (fate == Fate::WaitsForParent) return "waiting";
  if (fate == Fate::Conflict) return "conflict";
  return "unfit";
}

// Rows held for later first (their parents may have come since, or the schema
// changed), then every page after the table's cursor until the backend has
// no more or a bound of the pass is reached.
void Pass::pull(const SyncTableSpec& spec) {
  Held held{heldCount(spec)};
  if (held.count > 0) fetchHeld(spec, held);
  pullChanged(spec, held);
}

std::int64_t Pass::heldCount(const SyncTableSpec& spec) {
  auto rows =
      local_.select("SELECT COUNT(*) AS c FROM sync_held_rows WHERE table_name = $1", {spec.table});
  return rows.empty() ? 0 : rows.front().integer("c");
}

// Writes where a row the pull did not store goes, or removes what was held
// of a row that is stored now. Inside the page's transaction.
void Pass::settleHeld(const SyncTableSpec& spec, const std::string& remoteId,
                      const Verdict& verdict, Held& held) {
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

void Pass::settleHeld(const SyncTableSpec& spec, const std::string& remoteId, Fate fate,
                      const std::string& reason, Held& held) {
  settleHeld(spec, remoteId, Verdict{fate, reason}, held);
}

namespace {

// Held rows that may be stored now, and so are asked for again in full: those
// waiting for a parent that is here (or for one not named), those judged
// unfit under another schema ($2), and kept edits.
std::string dueToFetch() {
  std::string due =
      "(state = 'conflict' OR (state = 'unfit' AND schema_version <> $2) OR (state = 'waiting' "
      "AND (parent_id IS NULL OR parent_table IS NULL";
  for (const auto& parent : syncTables())
    due += " OR (parent_table = '" + parent.table + "' AND EXISTS (SELECT 1 FROM " + parent.table +
           " p WHERE p.remote_id = h.parent_id))";
  return due + ")))";
}

// The held rows of table $1 to look for by id alone, after place $3 in the
// turn, in the turn's order.
std::string toLookFor() {
  return "SELECT remote_id FROM sync_held_rows h WHERE table_name = $1 AND NOT " + dueToFetch() +
         " AND remote_id > $3 ORDER BY remote_id";
}

}  // namespace

// Held rows asked for by id in full when they may be stored now, within
// `kHeldFetchesPerPass` requests; those not reached are fetched by the next
// pass. The others are looked for by id alone, in turn, so that a row the
// backend deleted leaves. A failed read keeps every one of them.
void Pass::fetchHeld(const SyncTableSpec& spec, Held& held) {
  std::vector<std::string> ids;
  for (const auto& row :
       local_.select("SELECT remote_id FROM sync_held_rows h WHERE table_name = $1 AND " +
                         dueToFetch() + " ORDER BY remote_id",
                     {spec.table, schemaVersion_}))
    ids.push_back(row.text("remote_id"));
  int requestsLeft = kHeldFetchesPerPass;
  for (std::size_t at = 0; at < ids.size() && requestsLeft > 0; at += kMaxInValues) {
    const auto end = std::min(ids.size(), at + kMaxInValues);
    fetchByIds(spec,
               {ids.begin() + static_cast<std::ptrdiff_t>(at),
                ids.begin() + static_cast<std::ptrdiff_t>(end)},
               held, requestsLeft);
  }
  checkHeldExist(spec, held);
}

// The held rows not due for a fetch, asked for by id alone in turn: a turn
// goes through them in id order, each pass from the first id not yet settled,
// and the ids its `kHeldChecksPerPass` requests do not reach wait for the next
// pass, which the run starts at once (see `tablesLookingForHeld`). The table's
// `held_checked` place is the last id before the first one not yet settled
// while a turn is under way, and none once it has reached the last id: the
// next turn starts at the first. Rows held after a turn ended (just read from
// the backend) wait for the next one. Those the backend no longer has leave.
void Pass::checkHeldExist(const SyncTableSpec& spec, Held& held) {
  const std::string key = heldCheckKey(spec.table);
  const auto limit = static_cast<std::int64_t>(kHeldChecksPerPass * kMaxInValues);
  std::vector<std::string> ids;
  auto take = [&](const std::string& from) {
    for (const auto& row :
         local_.select(toLookFor() + " LIMIT $4", {spec.table, schemaVersion_, from, limit}))
      ids.push_back(row.text("remote_id"));
  };
  const std::string from = metaValue(local_, key);
  take(from);
  if (ids.empty() && !from.empty()) take(std::string());
  if (ids.empty()) return;
  HeldLook look;
  for (std::size_t at = 0; at < ids.size() && look.requestsLeft > 0; at += kMaxInValues) {
    const auto end = std::min(ids.size(), at + kMaxInValues);
    stillThere(spec,
               {ids.begin() + static_cast<std::ptrdiff_t>(at),
                ids.begin() + static_cast<std::ptrdiff_t>(end)},
               look);
  }
  if (!look.gone.empty()) forget(spec, look.gone, held);
  std::string last;
  for (const auto& id : ids) {
    if (!look.settled.count(id)) break;
    last = id;
  }
  if (last.empty()) return;
  const bool turnEnded =
      last == ids.back() &&
      (static_cast<std::int64_t>(ids.size()) < limit ||
       local_.select(toLookFor() + " LIMIT 1", {spec.table, schemaVersion_, last}).empty());
  ensureSession();
  if (turnEnded)
    local_.execute("DELETE FROM sync_meta WHERE key = $1", {key});
  else
    writeMeta(local_, key, last);
}

// Only an empty answer to an id asked on its own proves its row gone. A
// shorter answer may be a backend's cap, so the missing ids are asked again;
// an empty answer to several, or a refusal (a proxy may answer a stray 409),
// proves nothing of any one of them, so each is asked alone. An id refused
// alone stays held and comes again in its turn. Each request counts against
// the look's share; the ids it does not reach stay unsettled.
void Pass::stillThere(const SyncTableSpec& spec, const std::vector<std::string>& part,
                      HeldLook& look) {
  if (look.requestsLeft <= 0) return;
  --look.requestsLeft;
  SelectQuery query;
  query.table = spec.table;
  query.columns = {"id"};
  query.filters.emplace_back("id", inList(part));
  // A capped answer then settles the first ids of the turn.
  query.order = "id.asc";
  query.limit = static_cast<int>(part.size());
  json page;
  try {
    beforeRequest();
    page = remote_.select(query);
  } catch (const SyncFailure& e) {
    if (!isRowRefusal(e)) throw;
    if (part.size() == 1) {
      look.settled.insert(part.front());
      return;
    }
    for (const auto& id : part) stillThere(spec, {id}, look);
    return;
  }
  std::vector<std::string> missing;
  for (const auto& id : part) {
    if (page.is_array() &&
        std::none_of(page.begin(), page.end(), [&](const json& r) { return idOf(r) == id; }))
      missing.push_back(id);
    else
      look.settled.insert(id);
  }
  if (missing.empty()) return;
  if (part.size() == 1) {
    look.gone.push_back(part.front());
    look.settled.insert(part.front());
    return;
  }
  if (missing.size() < part.size()) return stillThere(spec, missing, look);
  for (const auto& id : part) stillThere(spec, {id}, look);
}

void Pass::forget(const SyncTableSpec& spec, const std::vector<std::string>& ids, Held& held) {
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
// too large on its own stays held as unfit, under this schema. Ids an answer
// leaves out are asked for again, an empty answer to several ids alone: only
// an empty answer to one id asked alone proves its row gone. Each request
// counts against `requestsLeft`; ids it does not reach stay held.
void Pass::fetchByIds(const SyncTableSpec& spec, const std::vector<std::string>& part, Held& held,
                      int& requestsLeft) {
  if (requestsLeft <= 0) return;
  --requestsLeft;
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
      fetchByIds(spec, {part.begin(), part.begin() + half}, held, requestsLeft);
      fetchByIds(spec, {part.begin() + half, part.end()}, held, requestsLeft);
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
  if (page.empty()) {
    if (part.size() == 1) return forget(spec, part, held);
    for (const auto& id : part) fetchByIds(spec, {id}, held, requestsLeft);
    return;
  }
  std::vector<std::string> missing;
  for (const auto& id : part)
    if (std::none_of(page.begin(), page.end(), [&](const json& r) { return idOf(r) == id; }))
      missing.push_back(id);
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
  // Some answered: the rest may lie behind a cap.
  if (!missing.empty() && missing.size() < part.size())
    fetchByIds(spec, missing, held, requestsLeft);
}

// One line for a page that left rows out; nothing for a page stored whole.
void Pass::logPage(const SyncTableSpec& spec, const char* what, const PageTally& tally) {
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

}  // namespace quorvo::sync::pass_internal

namespace quorvo::sync {

std::vector<std::string> tablesLookingForHeld(data::Connection& local) {
  using namespace pass_internal;
  const auto schema = schemaVersionOf(local);
  std::vector<std::string> out;
  for (const auto& spec : syncTables()) {
    const auto place = metaValue(local, heldCheckKey(spec.table));
    if (!place.empty() &&
        !local.select(toLookFor() + " LIMIT 1", {spec.table, schema, place}).empty())
      out.push_back(spec.table);
  }
  return out;
}

}  // namespace quorvo::sync
