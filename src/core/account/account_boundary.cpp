#include "core/account/account_boundary.h"

#include <nlohmann/json.hpp>

#include "core/app/events.h"
#include "core/logs/log.h"

namespace quorvo::account {

namespace {

constexpr const char* kSyncLogTarget = "sync";

// The synchronised tables, parents before children.
constexpr const char* kSyncedTables[] = {
    "language_profiles", "corrections",        "correction_errors", "correction_suggestions",
    "vocabulary_gaps",   "exercise_materials", "exercise_progress", "exercise_reviews",
};

// The tables that point at a language profile and follow a merge, in the
// order their rows move.
constexpr const char* kProfileChildTables[] = {
    "corrections", "vocabulary_gaps", "exercise_materials", "exercise_progress", "exercise_reviews",
};

constexpr const char* kUpsertMeta =
    "INSERT INTO sync_meta (key, value) VALUES ($1, $2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// With the cursors gone every backend row is read again from the start, so
// what the pulls held for later and what the push set aside go with them.
void clearSyncMetaButOwner(data::Connection& db) {
  db.execute("DELETE FROM sync_meta WHERE key != 'local_write_owner'");
  db.execute("DELETE FROM sync_held_rows");
  db.execute("DELETE FROM sync_unsent_rows");
}

void resetSyncStateIn(data::Connection& db) {
  // Marking a row pending would stamp it with the present time through the
  // touch trigger; the row's own time is what the pass compares, so it is put back.
  db.execute(
      "CREATE TEMP TABLE IF NOT EXISTS account_reset_times (id INTEGER PRIMARY KEY, updated_at "
      "TEXT)");
  for (const char* table : kSyncedTables) {
    const std::string t(table);
    db.execute("DELETE FROM temp.account_reset_times");
    db.execute("INSERT INTO temp.account_reset_times (id, updated_at) SELECT id, updated_at FROM " +
               t + " WHERE sync_status != 'pending'");
    db.execute("UPDATE " + t + " SET sync_status = 'pending' WHERE sync_status != 'pending'");
    db.execute("UPDATE " + t +
               " SET updated_at = (SELECT r.updated_at FROM temp.account_reset_times r WHERE r.id "
               "= " +
               t +
               ".id) WHERE id IN (SELECT id FROM temp.account_reset_times) AND updated_at IS "
               "NOT (SELECT r.updated_at FROM temp.account_reset_times r WHERE r.id = " +
               t + ".id)");
  }
  db.execute("DELETE FROM temp.account_reset_times");
  clearSyncMetaButOwner(db);
}

void wipeLocalUserDataIn(data::Connection& db) {
  db.execute("DELETE FROM practice_attempts");
  db.execute("DELETE FROM llm_requests");
  for (auto it = std::rbegin(kSyncedTables); it != std::rend(kSyncedTables); ++it) {
    db.execute(std::string("DELETE FROM ") + *it);
  }
  db.execute("DELETE FROM sync_refused_rows");
  db.execute("DELETE FROM sync_remote_removals");
  clearSyncMetaButOwner(db);
}

nlohmann::json excerpt(const std::optional<std::string>& id) {
  if (!id) return nullptr;
  return id->substr(0, 8);
}

}  // namespace

void syncAccountBoundary(AccountEpoch& holder, const std::optional<std::string>& userId,
                         EventSink* events) {
  AccountEpoch::Snapshot now;
  // The write boundary moves with the account, before any follower (the chat)
  // can hand out origins of the new epoch.
  const bool changed = holder.setAccount(userId, [&now](const AccountEpoch::Snapshot& next) {
    now = next;
    data::setBoundaryToken(next.accountId, next.accountEpoch);
  });
  if (!changed || events == nullptr) return;
  try {
    events->emit("chat-account-reset", {{"accountEpoch", now.accountEpoch}});
  } catch (...) {
    // The windows learn of the change with the next event; the token has moved.
  }
}

std::string_view accountSwitchActionName(AccountSwitchAction action) {
  switch (action) {
    case AccountSwitchAction::None:
      return "none";
    case AccountSwitchAction::Adopt:
      return "adopt";
    case AccountSwitchAction::Wipe:
      return "wipe";
  }
  return "none";
}

AccountSwitchAction accountSwitchAction(const std::optional<std::string>& stored,
                                        const std::string& current) {
  if (stored == current) return AccountSwitchAction::None;
  if (!stored) return AccountSwitchAction::Adopt;
  return AccountSwitchAction::Wipe;
}

std::optional<std::string> getStoredUserId(data::Connection& db) {
  auto rows = db.select("SELECT value FROM sync_meta WHERE key = 'synced_user_id'");
  if (rows.empty()) return std::nullopt;
  return rows.front().optionalText("value");
}

void setSyncedUserId(data::Connection& db, const std::string& id) {
  db.execute(kUpsertMeta, {std::string("synced_user_id"), id});
}

void claimWriteOwner(data::Connection& db, const data::BoundaryToken& token) {
  db.execute(
      "INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', $1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value "
      "WHERE substr(sync_meta.value, 1, 8) != 'blocked:' OR sync_meta.value = $2",
      {data::ownerMarker(token), data::blockedOwnerMarker(token)});
}

void beforeWipe(data::Connection& db, const data::BoundaryToken& token) {
  db.execute(kUpsertMeta, {std::string("local_write_owner"), data::blockedOwnerMarker(token)});
}

std::int64_t countPendingRows(data::Connection& db) {
  std::string sql = "SELECT COALESCE(SUM(c), 0) AS c FROM (";
  bool first = true;
  for (const char* table : kSyncedTables) {
    if (!first) sql += " UNION ALL ";
    first = false;
    const std::string t(table);
    sql += "SELECT COUNT(*) AS c FROM " + t + " WHERE sync_status IN ('pending', 'rejected')";
    // A refused edit whose row the backend's copy has since replaced lives on
    // in its list only.
    sql += " UNION ALL SELECT COUNT(*) AS c FROM sync_refused_rows e WHERE e.table_name = '" + t +
           "' AND NOT EXISTS (SELECT 1 FROM " + t +
           " r WHERE r.id = e.row_id AND r.sync_status = 'rejected')";
  }
  sql += ")";
  auto rows = db.select(sql);
  return rows.empty() ? 0 : rows.front().integer("c");
}

void resetSyncState(data::Connection& db) {
  db.transaction([&] { resetSyncStateIn(db); });
}

void wipeLocalUserData(data::Connection& db) {
  db.transaction([&] { wipeLocalUserDataIn(db); });
}

std::int64_t mergeDuplicateProfiles(data::Connection& db) {
  std::int64_t removed = 0;
  db.transaction([&] {
    auto languages = db.select(
        "SELECT lang_code, COUNT(*) AS cnt FROM language_profiles GROUP BY lang_code HAVING cnt "
        "> 1");
    for (const auto& language : languages) {
      // The survivor is chosen by what every device knows alike: the oldest
      // backend row (by its creation, then its id); the local ids differ from
      // device to device. Only among profiles never sent does the local id decide.
      auto ids = db.select(
          "SELECT id FROM language_profiles WHERE lang_code = $1 ORDER BY "
          "(remote_id IS NULL OR remote_id = ''), "
          "CASE WHEN remote_id != '' THEN COALESCE(julianday(created_at), 1e9) END, "
          "CASE WHEN remote_id != '' THEN remote_id END, id",
          {language.text("lang_code")});
      if (ids.size() < 2) continue;
      const std::int64_t kept = ids.front().integer("id");
      nlohmann::json duplicates = nlohmann::json::array();
      for (std::size_t i = 1; i < ids.size(); ++i) duplicates.push_back(ids[i].integer("id"));
      // The duplicate ids travel as one bound JSON array, never as SQL text.
      const std::string inDuplicates = "profile_id IN (SELECT value FROM json_each($2))";
      const data::SqlValues values{kept, duplicates.dump()};
      for (const char* table : kProfileChildTables) {
        db.execute(std::string("UPDATE ") + table +
                       " SET profile_id = $1, sync_status = 'pending' WHERE " + inDuplicates,
                   values);
      }
      db.execute("UPDATE llm_requests SET profile_id = $1 WHERE " + inDuplicates, values);
      // A duplicate the backend holds would come back to every other device
      // (and to this one on a full pull): the next passes delete it there.
      db.execute(
          "INSERT OR IGNORE INTO sync_remote_removals (table_name, remote_id) "
          "SELECT 'language_profiles', remote_id FROM language_profiles "
          "WHERE id IN (SELECT value FROM json_each($2)) AND remote_id != '' AND remote_id IS NOT "
          "(SELECT remote_id FROM language_profiles WHERE id = $1)",
          values);
      removed +=
          db.execute("DELETE FROM language_profiles WHERE id IN (SELECT value FROM json_each($2))",
                     values)
              .rowsAffected;
    }
  });
  return removed;
}

bool AccountSwitchGuard::prepareLocalDataAccess() {
  return prepare(false);
}

bool AccountSwitchGuard::confirmWipe() {
  return prepare(true);
}

std::optional<std::int64_t> AccountSwitchGuard::heldWipe() const {
  std::lock_guard lock(heldMutex_);
  if (!held_) return std::nullopt;
  return held_->pendingRows;
}

void AccountSwitchGuard::bindTo(const std::string& current) {
  auto& db = *options_.db;
  if (options_.holder != nullptr) {
    const auto memory = options_.holder->snapshot();
    if (memory.accountId == current) {
      claimWriteOwner(db, data::BoundaryToken{current, memory.accountEpoch});
    }
  }
  setSyncedUserId(db, current);
}

bool AccountSwitchGuard::prepare(bool confirmed) {
  std::lock_guard serial(calls_);
  auto& db = *options_.db;
  const auto current = options_.getCurrentUserId ? options_.getCurrentUserId() : std::nullopt;
  const auto stored = getStoredUserId(db);
  // A hold answers one question for one pair of accounts; every call asks anew.
  std::optional<Held> confirmedHold;
  {
    std::lock_guard lock(heldMutex_);
    confirmedHold = held_;
    held_.reset();
  }
  if (!current) return !stored;

  const auto action = accountSwitchAction(stored, *current);
  if (action == AccountSwitchAction::Wipe) {
    const bool confirmedForThese = confirmed && confirmedHold && confirmedHold->stored == *stored &&
                                   confirmedHold->current == *current;
    if (!confirmedForThese) {
      // Unsent rows of the former account would be lost without a word: the
      // user decides first.
      const std::int64_t pending = countPendingRows(db);
      if (pending > 0) {
        {
          std::lock_guard lock(heldMutex_);
          held_ = Held{*stored, *current, pending};
        }
        logs::warn(
            kSyncLogTarget,
            "[sync] account switch waits: unsent rows of the former account " +
                nlohmann::json(
                    {{"from", excerpt(stored)}, {"to", excerpt(current)}, {"pending", pending}})
                    .dump());
        if (options_.onWipeHeld) options_.onWipeHeld(pending);
        return false;
      }
    }
  }
  if (action != AccountSwitchAction::None) {
    logs::warn(kSyncLogTarget,
               "[sync] synced_user_id mismatch " +
                   nlohmann::json({{"from", excerpt(stored)},
                                   {"to", excerpt(current)},
                                   {"action", std::string(accountSwitchActionName(action))}})
                       .dump());
  }
  // Each binding lands whole or not at all: a failure leaves the data as it was.
  db.transaction([&] {
    if (action == AccountSwitchAction::Adopt) resetSyncStateIn(db);
    if (action == AccountSwitchAction::Wipe) {
      beforeWipe(db, data::currentBoundaryToken());
      wipeLocalUserDataIn(db);
    }
    bindTo(*current);
  });
  return true;
}

}  // namespace quorvo::account
