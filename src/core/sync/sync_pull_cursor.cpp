#include "core/sync/pass_internal.h"

#include <algorithm>
#include "core/logs/log.h"
#include "core/sync/conversions.h"

namespace quorvo::sync::pass_internal {

// The row judged, and stored when it is judged storable. The local schema
// may still refuse it (a CHECK list that grows in a later schema): it is
// held as unfit then.
Verdict Pass::storeIfFit(const SyncTableSpec& spec, const json& r,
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
      values.emplace_back(std::in_place_type<std::string>, idOf(r));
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
bool Pass::after(const PullPosition& row, const PullPosition& at) {
  const auto tr = parseTimestamp(row.updatedAt);
  const auto ta = parseTimestamp(at.updatedAt);
  if (tr != ta) return tr > ta;
  return !at.id.empty() && row.id > at.id;
}

SelectQuery Pass::pageQuery(const SyncTableSpec& spec, const PullPosition& from, int limit) const {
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

PullPosition Pass::positionAt(const PullCursor& cursor) {
  return {cursor.updatedAt, cursor.id};
}

// The backend's clock now, when its answers have told it.
std::optional<std::int64_t> Pass::serverMicros() const {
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
void Pass::pullChanged(const SyncTableSpec& spec, Held& held, bool mayBringBack) {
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

// Rows come in the keyset order asked for: a page that breaks it may hold a
// row from further on than rows it left out, and the cursor would pass
// those for good. It is the backend's fault, refused like a page with more
// rows than asked for; the cursor stays. Rows that cannot say where they
// stand are not placed, and do not count.
void Pass::checkKeysetOrder(const SyncTableSpec& spec, const json& page) {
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
PageEnd Pass::applyPulledPage(const SyncTableSpec& spec, json& page, PullPosition& from,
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
void Pass::noteReadTime(PullCursor& cursor, const std::optional<PullPosition>& cursorBeforePage) {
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
bool Pass::holdTooLargeHead(const SyncTableSpec& spec, PullPosition& from, PullCursor& cursor,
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

bool Pass::before(const PullPosition& a, const PullPosition& b) {
  const auto ta = parseTimestamp(a.updatedAt);
  const auto tb = parseTimestamp(b.updatedAt);
  if (ta != tb) return ta < tb;
  return a.id < b.id;
}

bool Pass::sameCursor(const PullCursor& a, const PullCursor& b) {
  return a.updatedAt == b.updatedAt && a.id == b.id && a.seenAtMs == b.seenAtMs &&
         a.settled == b.settled && a.recheckFrom == b.recheckFrom && a.caughtUp == b.caughtUp;
}

// The table stopped at a bound of the pass: what it pulled stays, its
// cursor stands after the last row handled, and the next pass goes on from there.
void Pass::logPartial(const SyncTableSpec& spec, std::int64_t rows, const char* why) {
  try {
    json extra = {{"table", spec.table}, {"rows", rows}, {"limit", options_.maxPulledRowsPerTable}};
    logs::info("sync", std::string("[sync] ") + why + " " + extra.dump());
  } catch (...) {
  }
}

void Pass::logBackendFault(const SyncTableSpec& spec, std::size_t rows) {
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
std::optional<PullPosition> Pass::positionOf(const json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto updated = row.find("updated_at");
  const auto id = row.find("id");
  if (updated == row.end() || !updated->is_string() || id == row.end() || !id->is_string() ||
      id->get_ref<const std::string&>().empty() ||
      !parseTimestamp(updated->get_ref<const std::string&>()))
    return std::nullopt;
  return PullPosition{updated->get<std::string>(), id->get<std::string>()};
}

bool Pass::aheadOfServer(const std::string& updatedAt) const {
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
bool Pass::bringCursorBack(const SyncTableSpec& spec, const std::optional<PullCursor>& stored) {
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
    backMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(server->time_since_epoch()).count() -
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

std::pair<std::string, std::string> Pass::keysetAfter(const PullPosition& at) {
  return {"or", "(updated_at.gt." + quoteFilterValue(at.updatedAt) + ",and(updated_at.eq." +
                    quoteFilterValue(at.updatedAt) + ",id.gt." + quoteFilterValue(at.id) + "))"};
}

std::int64_t Pass::nowMs() const {
  const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

void Pass::writeCursor(const std::string& table, const PullCursor& cursor) {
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

std::unordered_map<std::string, LocalRow> Pass::localRowsOf(const SyncTableSpec& spec,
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
    locals[row.text("remote_id")] = {row.integer("id"), row.optionalText("updated_at").value_or(""),
                                     row.text("sync_status"), row.integer("set_aside") != 0};
  return locals;
}

RemoteParents Pass::localParentsOf(const SyncTableSpec& spec, const json& page) {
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

}  // namespace quorvo::sync::pass_internal
