#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/account/account_boundary.h"
#include "core/account/account_epoch.h"
#include "core/account/auth_store.h"
#include "core/account/session_manager.h"
#include "host/host.h"

namespace quorvo::host {

// The account: the backend session (kept in the Secret Service, refreshed on a
// timer), the published "authStore" and "authModal", the sign-in commands, the
// sign-in links handed to the program, and the binding of the local data to the
// signed-in account. Install after the learning data (it needs the database).
void installAccount(Host& host);

// The program's one backend session; the model access and the sync use it as
// their session provider. Made on the first call, so any subsystem may take it
// at install time, before or after `installAccount`. Blocking methods: workers only.
std::shared_ptr<account::AccountSession> accountSession(const Host& host);

// Binds the local data to the signed-in account; every sync pass asks it first
// (`prepareLocalDataAccess`). Made at the first call after `installAccount`
// (it opens the database: call on a worker); empty before `installAccount`.
std::shared_ptr<account::AccountSwitchGuard> accountSwitchGuard(const Host& host);

// The account id and epoch the in-memory per-account state follows.
account::AccountEpoch& accountEpoch(const Host& host);

// The published sign-in state; made by `installAccount`, empty before it.
std::shared_ptr<account::AuthStore> accountAuthStore(const Host& host);

// Every session change, after the sign-in state and the account epoch followed
// it (the local data is bound only by the guard): `event` is one of
// account::session_event (INITIAL_SESSION once the stored session is restored,
// SIGNED_IN, SIGNED_OUT, TOKEN_REFRESHED); `user` is nothing when signed out.
// Runs on a worker, never on the main thread; it must not throw. Register at
// install time.
using AccountChangeListener =
    std::function<void(const std::string& event, const std::optional<account::SessionUser>& user)>;
void onAccountChange(const Host& host, AccountChangeListener listener);

// What the sign-in state asks of the sync: a reset after a sign-out, a run after
// a restored session or a sign-in, whose `done` (may be empty) is called once
// that run, or the one it joined, has ended. Set once by the sync's wiring;
// unset ones do nothing (and call `done` at once).
struct AccountSyncHooks {
  std::function<void()> resetSync;
  std::function<void(std::function<void()> done)> startSync;
};
void setAccountSyncHooks(const Host& host, AccountSyncHooks hooks);

}  // namespace quorvo::host
