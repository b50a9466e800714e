/*
 * Drives sign-in state for the views: it restores the session, follows session events and runs
 * e-mail link and one-time-code sign-in. It publishes the user, the initializing flag, the failure
 * kind and whether a sync run is pending. On each session change it moves the account boundary
 * first, then updates the published state, then starts or resets sync. pendingSyncRuns_ counts
 * runs started and not yet ended, and init and the INITIAL_SESSION event share restoreCounted_ so
 * that a restored session's run is counted once. A per-address cooldown blocks repeated link
 * requests.
 */
#include "core/account/auth_store.h"

#include <chrono>
#include <exception>

#include "core/account/auth_email.h"
#include "core/account/auth_errors.h"
#include "core/account/auth_log.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::account {

namespace {

// The dialog's name for any failure of a sign-in step.
std::string kindOf(std::exception_ptr failure) {
  // A lost connection is told apart from backend answers and gives network; any other failure that
  // is not an AuthError ends as exchange-failed.
  try {
    std::rethrow_exception(failure);
  } catch (const AuthError& error) {
    return classifyAuthError(error);
  } catch (const llm::HttpConnectionError&) {
    return callback_error::kNetwork;
  } catch (...) {
    return classifyAuthError(std::nullopt, std::nullopt);
  }
}

}  // namespace

std::shared_ptr<AuthStore> AuthStore::create(AuthStoreOptions options) {
  // The store is held by a shared_ptr so that the weak_from_this taken in init and startSignInSync
  // refers to it.
  return std::shared_ptr<AuthStore>(new AuthStore(std::move(options)));
}

AuthStore::AuthStore(AuthStoreOptions options)
    : PublishedStore("authStore"), options_(std::move(options)) {}

std::int64_t AuthStore::now() const {
  // A supplied clock replaces the system one, in milliseconds since the epoch.
  if (options_.nowMs) return options_.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {
nlohmann::json authSnapshot(const std::optional<SessionUser>& user, bool initializing,
                            const std::optional<std::string>& callbackError, bool syncPending) {
  nlohmann::json shown = nullptr;
  if (user) shown = {{"id", user->id}, {"email", user->email}};
  return {{"user", shown},
          {"isAuthenticated", user.has_value()},
          {"initializing", initializing},
          {"callbackError", callbackError ? nlohmann::json(*callbackError) : nlohmann::json()},
          {"syncPending", syncPending}};
}
}  // namespace

nlohmann::json AuthStore::snapshotLocked() const {
  return authSnapshot(user_, initializing_, callbackError_, pendingSyncRuns_ > 0);
}

nlohmann::json AuthStore::initialSnapshot() const {
  return authSnapshot(std::nullopt, true, std::nullopt, false);
}

bool AuthStore::isAuthenticated() const {
  std::lock_guard lock(mutex_);
  return user_.has_value();
}

bool AuthStore::hasPendingEmail() const {
  std::lock_guard lock(mutex_);
  return pendingEmail_.has_value();
}

void AuthStore::runBoundary(const std::optional<SessionUser>& user) {
  if (!options_.accountBoundary) return;
  options_.accountBoundary(user ? std::optional<std::string>(user->id) : std::nullopt);
}

void AuthStore::init() {
  std::optional<SessionUser> restored;
  try {
    auto read = options_.session->getSession();
    // A read error is logged, but any user the read returned is still used.
    if (read.error) authLog(logs::Level::Warn, "getSession failed", {{"error", *read.error}});
    restored = read.user;
    // What follows the account (the chat, the balance) is on it before a view
    // sees the user and asks for anything.
    runBoundary(restored);
  } catch (const std::exception& error) {
    authLog(logs::Level::Error, "auth init failed", {{"error", error.what()}});
  }
  // A restored session's run starts with the subscription below (its
  // INITIAL_SESSION); it is pending from the first snapshot that shows the user.
  mutate([&] {
    user_ = restored;
    initializing_ = false;
    if (restored && options_.startSync) {
      ++pendingSyncRuns_;
      restoreCounted_ = true;
    }
  });
  std::weak_ptr<AuthStore> weak = weak_from_this();
  options_.session->subscribe(
      [weak](const std::string& event, const std::optional<SessionUser>& user) {
        // The callback holds only a weak pointer, so events that arrive after the store is gone
        // are dropped.
        if (auto self = weak.lock()) self->onSessionChange(event, user);
      });
  // The restore reported nobody after all: no run will end the one counted.
  bool uncounted = false;
  {
    std::lock_guard lock(mutex_);
    // This is still set only when no INITIAL_SESSION with a user reached onSessionChange while
    // startSync was set, since that path clears it.
    uncounted = restoreCounted_;
  }
  if (uncounted) {
    mutate([&] {
      restoreCounted_ = false;
      --pendingSyncRuns_;
    });
  }
}

void AuthStore::startSignInSync() {
  std::weak_ptr<AuthStore> weak = weak_from_this();
  try {
    options_.startSync([weak] {
      // Runs when the sync run ends; the decrement is skipped if the store no longer exists.
      if (auto self = weak.lock()) self->mutate([&] { --self->pendingSyncRuns_; });
    });
  } catch (...) {
    // A startSync that throws never calls back, so the count it was given is taken back here
    // before the rethrow.
    mutate([&] { --pendingSyncRuns_; });
    throw;
  }
}

void AuthStore::onSessionChange(const std::string& event, const std::optional<SessionUser>& user) {
  authLog(logs::Level::Info, "auth state change", {{"event", event}});
  try {
    // A failing boundary is logged, and the published state still follows the session.
    runBoundary(user);
  } catch (const std::exception& error) {
    authLog(logs::Level::Error, "account boundary failed", {{"error", error.what()}});
  }
  // Only the initial session and a sign-in start a run; other events that carry a user update
  // user_ without starting a new run.
  const bool startsSync =
      user && options_.startSync &&
      (event == session_event::kInitialSession || event == session_event::kSignedIn);
  // The run a sign-in starts is pending in the same snapshot that shows the user.
  mutate([&] {
    user_ = user;
    // A user arriving clears the dialog's error, while a signed-out event leaves it.
    if (user) callbackError_.reset();
    if (!startsSync) return;
    if (event == session_event::kInitialSession && restoreCounted_) {
      restoreCounted_ = false;  // counted by init
    } else {
      ++pendingSyncRuns_;
    }
  });
  if (event == session_event::kSignedOut) {
    // Sign-out resets sync after the new state is published, and no run starts.
    if (options_.resetSync) options_.resetSync();
    return;
  }
  if (startsSync) startSignInSync();
}

void AuthStore::signInWithMagicLink(const std::string& email) {
  const std::string key = normalizeEmail(email);
  bool coolingDown = false;
  {
    std::lock_guard lock(mutex_);
    coolingDown = cooldownAddress_ == key && cooldownDeadline_ > now();
  }
  if (coolingDown) {
    mutate([&] { callbackError_ = callback_error::kRateLimited; });
    throw AuthError("passwordless-retry-cooldown");
  }
  mutate([&] {
    // The address is kept as typed and later passed to verifyOtp.
    pendingEmail_ = email;
    callbackError_.reset();
  });
  try {
    options_.session->requestOtp(email);
  } catch (...) {
    const std::string kind = kindOf(std::current_exception());
    mutate([&] {
      callbackError_ = kind;
      if (kind == callback_error::kRateLimited) {
        // A rate-limit answer starts the same cooldown as a sent link.
        cooldownAddress_ = key;
        cooldownDeadline_ = now() + kPasswordlessCooldownMs;
      }
      pendingEmail_.reset();
    });
    authLog(logs::Level::Warn, "passwordless request failed", {{"kind", kind}});
    throw;
  }
  // Success starts the cooldown, so a second request for the same address within 60 s is refused
  // locally.
  mutate([&] {
    cooldownAddress_ = key;
    cooldownDeadline_ = now() + kPasswordlessCooldownMs;
  });
}

void AuthStore::verifyOtp(const std::string& code) {
  std::optional<std::string> pending;
  {
    std::lock_guard lock(mutex_);
    pending = pendingEmail_;
  }
  // With no pending address there is nothing to verify against, so the dialog shows incomplete.
  if (!pending) {
    mutate([&] { callbackError_ = callback_error::kIncomplete; });
    throw AuthError("No pending email");
  }
  try {
    // A malformed code never reaches the backend.
    if (!isOtpCode(code)) throw AuthError("invalid-otp");
    options_.session->verifyOtp(*pending, code);
  } catch (...) {
    const std::string kind = kindOf(std::current_exception());
    // The pending address stays, so the user can retry the code.
    mutate([&] { callbackError_ = kind; });
    authLog(logs::Level::Warn, "email OTP verification failed", {{"kind", kind}});
    throw;
  }
  mutate([&] {
    pendingEmail_.reset();
    callbackError_.reset();
  });
}

void AuthStore::clearPendingEmail() {
  mutate([&] { pendingEmail_.reset(); });
}

void AuthStore::clearAuthCallbackError() {
  mutate([&] { callbackError_.reset(); });
}

void AuthStore::setCallbackError(const std::string& kind) {
  mutate([&] { callbackError_ = kind; });
}

std::int64_t AuthStore::passwordlessRetryAtFor(const std::string& email) const {
  const std::string key = normalizeEmail(email);
  std::lock_guard lock(mutex_);
  // Only the last address that started a cooldown is remembered; any other address gets 0.
  return cooldownAddress_ == key ? cooldownDeadline_ : 0;
}

void AuthStore::signOut() {
  options_.session->signOut();
}

}  // namespace quorvo::account
