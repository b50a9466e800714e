#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_epoch.h"
#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"

namespace quorvo {
class EventSink;
}

namespace quorvo::account {

// Keeps the in-memory side of the account on the signed-in user: when the
// account changes, the boundary token moves to it with the new epoch and every
// window hears "chat-account-reset" with {accountEpoch}. A failed emit is ignored.
void syncAccountBoundary(AccountEpoch& holder, const std::optional<std::string>& userId,
                         EventSink* events);

enum class AccountSwitchAction { None, Adopt, Wipe };
std::string_view accountSwitchActionName(AccountSwitchAction action);
// `current` is a user id: "none" when it equals `stored`, "adopt" when nothing
// is stored, "wipe" otherwise.
AccountSwitchAction accountSwitchAction(const std::optional<std::string>& stored,
                                        const std::string& current);

// The local data's binding, kept in sync_meta.
std::optional<std::string> getStoredUserId(data::Connection& db);
void setSyncedUserId(data::Connection& db, const std::string& id);
// Takes the write owner for `token`; another account's block stays.
void claimWriteOwner(data::Connection& db, const data::BoundaryToken& token);
// Refuses every guarded write until the owner is claimed again.
void beforeWipe(data::Connection& db, const data::BoundaryToken& token);
// Rows over the synchronised tables that this device alone holds: waiting to
// be pushed, or the learner's versions the backend refused for good.
std::int64_t countPendingRows(data::Connection& db);

// Every synchronised row becomes pending, keeping its updated_at, and every
// sync_meta key but the write owner goes, so the next pass pushes everything
// and pulls from the start. One transaction.
void resetSyncState(data::Connection& db);
// Deletes the learning data, model-call records, the refused edits and the
// backend removals still to make, and sync_meta keys but the write owner. One
// transaction.
void wipeLocalUserData(data::Connection& db);
// Folds language profiles of the same language into one: the oldest that the
// backend holds (by `created_at`, then `remote_id`), so that every device keeps
// the same one; the lowest local id when none has been sent. Their rows move to
// it (and become pending), then the duplicates go; those the backend holds are
// listed in `sync_remote_removals` for the next passes to delete there. One
// transaction. Answers the number of profiles removed.
std::int64_t mergeDuplicateProfiles(data::Connection& db);

// Binds the local data to the signed-in account before anyone uses it. Calls
// are serialised: each waits for the previous one, however it ended.
class AccountSwitchGuard {
 public:
  struct Options {
    std::shared_ptr<data::Connection> db;
    // Where the in-memory account stands; the owner is claimed only when it
    // already follows `current`.
    const AccountEpoch* holder = nullptr;
    std::function<std::optional<std::string>()> getCurrentUserId;
    // Rows of the former account still wait to be pushed: the wipe is held
    // until `confirmWipe`.
    std::function<void(std::int64_t pendingRows)> onWipeHeld;
  };

  explicit AccountSwitchGuard(Options options) : options_(std::move(options)) {}

  // True when the current session may use the local data. A failing statement
  // throws, and what it was part of is rolled back.
  bool prepareLocalDataAccess();
  // The user chose to drop the former account's unsent rows: the held wipe
  // runs, when the accounts are still the ones it was held for.
  bool confirmWipe();
  // The pending row count of a held wipe, while one is held.
  std::optional<std::int64_t> heldWipe() const;

 private:
  struct Held {
    std::string stored;
    std::string current;
    std::int64_t pendingRows = 0;
  };
  bool prepare(bool confirmed);
  void bindTo(const std::string& current);

  Options options_;
  std::mutex calls_;  // serialises the guard's calls
  mutable std::mutex heldMutex_;
  std::optional<Held> held_;
};

}  // namespace quorvo::account
