#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/account/session_manager.h"
#include "core/app/store.h"

namespace quorvo::account {

struct AuthStoreOptions {
  std::shared_ptr<AccountSession> session;
  std::function<std::int64_t()> nowMs;  // wall-clock ms; the system clock when unset
  // Binds the local data to the signed-in account (nothing when signed out).
  std::function<void(const std::optional<std::string>& userId)> accountBoundary;
  // The sync store's reset on sign-out, and a sync run after a sign-in; `done`
  // is called once that run (or the one it joined) has ended.
  std::function<void()> resetSync;
  std::function<void(std::function<void()> done)> startSync;
};

// The signed-in state the windows render: {user {id, email} or null,
// isAuthenticated, initializing, callbackError, syncPending}. `syncPending` is
// true from the snapshot that shows a restored or new session until the sync
// run it starts has ended, so a view never takes the moment between "signed in"
// and "syncing" for a finished first sync. Never a token, a code or the
// address a code is being verified against. Operations block; call from a worker.
class AuthStore : public PublishedStore, public std::enable_shared_from_this<AuthStore> {
 public:
  static std::shared_ptr<AuthStore> create(AuthStoreOptions options);

  // Restores the session and follows its changes from then on. Once per run.
  void init();
  // Sends the e-mail with link and code to `email` (trimmed by the caller).
  // Throws AuthError ("passwordless-retry-cooldown" within the cooldown).
  void signInWithMagicLink(const std::string& email);
  // Verifies a one-time code for the pending address. Throws AuthError.
  void verifyOtp(const std::string& code);
  void clearPendingEmail();
  void clearAuthCallbackError();
  // Shows a sign-in failure in the dialogs (a link that could not be exchanged).
  void setCallbackError(const std::string& kind);
  // The cooldown deadline (ms since the epoch) for this address, else 0.
  std::int64_t passwordlessRetryAtFor(const std::string& email) const;
  // Ends the session; the local one goes even when the backend cannot be
  // reached, and then the backend's error is thrown.
  void signOut();

  bool isAuthenticated() const;
  bool hasPendingEmail() const;

  // Signed out and still starting: what the windows that never start the store see.
  nlohmann::json initialSnapshot() const override;

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  explicit AuthStore(AuthStoreOptions options);
  void onSessionChange(const std::string& event, const std::optional<SessionUser>& user);
  void runBoundary(const std::optional<SessionUser>& user);
  // Starts the sync run of a sign-in; the run was already counted as pending.
  void startSignInSync();
  std::int64_t now() const;

  AuthStoreOptions options_;
  std::optional<SessionUser> user_;
  bool initializing_ = true;
  int pendingSyncRuns_ = 0;      // sync runs of sign-ins that have not ended
  bool restoreCounted_ = false;  // init counted the run of the restore's INITIAL_SESSION
  std::optional<std::string> callbackError_;
  std::optional<std::string> pendingEmail_;
  std::optional<std::string> cooldownAddress_;
  std::int64_t cooldownDeadline_ = 0;
};

}  // namespace quorvo::account
