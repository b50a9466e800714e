#include "core/account/session_manager.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "core/account/auth_errors.h"
#include "core/account/auth_log.h"
#include "core/account/pkce.h"
#include "core/app/json_limits.h"

namespace quorvo::account {

namespace {

// Why a stored session cannot be used, in words that hold none of it: a parser's
// message quotes the text where it stopped, which is a token.
struct UnreadableSession : std::exception {
  explicit UnreadableSession(nlohmann::json d) : details(std::move(d)) {}
  const char* what() const noexcept override { return "stored session unreadable"; }
  nlohmann::json details;
};

nlohmann::json readStoredSession(const std::string& raw) {
  try {
    return nlohmann::json::parse(
        raw, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          refuseDeeperThan(kMaxAnswerDepth, depth, event);
          return true;
        });
  } catch (const nlohmann::json::parse_error& error) {
    throw UnreadableSession(nlohmann::json{{"error", "not JSON"}, {"position", error.byte}});
  } catch (const JsonTooDeep&) {
    throw UnreadableSession(nlohmann::json{{"error", "nested too deep"}});
  }
}

// Both the authentication and the REST interface name an expired token in a
// 401 answer ("JWT expired", "token is expired").
bool answersExpiredToken(const llm::HttpResponse& response) {
  if (response.status != 401) return false;
  std::string body = response.body;
  std::transform(body.begin(), body.end(), body.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return body.find("expired") != std::string::npos;
}

SessionUser userOf(const BackendSession& session) {
  return {session.userId, session.email};
}

}  // namespace

AccountSession::AccountSession(AccountSessionOptions options) : options_(std::move(options)) {
  if (!options_.client) throw std::invalid_argument("AccountSession needs a backend client");
  if (!options_.secrets) fallBackToMemory("no credential store");
}

// --- credential store -------------------------------------------------------

void AccountSession::fallBackToMemory(const std::string& reason) {
  if (memoryOnly_) return;
  memoryOnly_ = true;
  authLog(logs::Level::Warn,
          "Secret Service unavailable; the session is kept in memory for this run",
          {{"error", reason}});
}

bool AccountSession::memoryOnly() {
  std::lock_guard lock(secretsMutex_);
  return memoryOnly_;
}

std::optional<std::string> AccountSession::readSecret(const std::string& key) {
  std::lock_guard lock(secretsMutex_);
  if (!memoryOnly_) {
    try {
      auto value = options_.secrets->read(kSecretService, key);
      if (!value || value->empty()) return std::nullopt;
      return value;
    } catch (const platform::CredentialError& error) {
      fallBackToMemory(error.what());
    }
  }
  auto it = memory_.find(key);
  if (it == memory_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The store has no removal: an empty secret stands for none.
void AccountSession::writeSecret(const std::string& key, const std::string& value) {
  std::lock_guard lock(secretsMutex_);
  if (!memoryOnly_) {
    try {
      options_.secrets->write(kSecretService, key, value);
      return;
    } catch (const platform::CredentialError& error) {
      fallBackToMemory(error.what());
    }
  }
  memory_[key] = value;
}

// --- state ------------------------------------------------------------------

void AccountSession::ensureLoaded() {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  loaded_ = true;
  auto raw = readSecret(options_.client->config().sessionKey());
  if (!raw) return;
  try {
    auto session = BackendSession::fromJson(readStoredSession(*raw));
    // The monotonic clock does not survive a restart: place the stored expiry on it.
    const auto wallNow =
        std::chrono::duration_cast<std::chrono::seconds>(options_.wallClock().time_since_epoch())
            .count();
    refreshAt_ =
        refreshAtFor(options_.monotonicClock() + std::chrono::seconds(session.expiresAt - wallNow),
                     session.expiresIn);
    session_ = std::move(session);
  } catch (const UnreadableSession& error) {
    authLog(logs::Level::Warn, "stored session unreadable", error.details);
  } catch (const nlohmann::json::exception& error) {
    authLog(logs::Level::Warn, "stored session unreadable",
            {{"error", "JSON error " + std::to_string(error.id)}});
  } catch (const std::runtime_error& error) {
    // The session's own reader names the member that is missing, never its value.
    authLog(logs::Level::Warn, "stored session unreadable", {{"error", error.what()}});
  }
}

// A short-lived token is refreshed at half its life rather than at once and forever.
std::chrono::steady_clock::time_point AccountSession::refreshAtFor(
    std::chrono::steady_clock::time_point expiresAt, std::int64_t lifetimeSeconds) const {
  const auto half = std::chrono::seconds(std::max<std::int64_t>(lifetimeSeconds, 0) / 2);
  return expiresAt - std::min(options_.refreshMargin, half);
}

bool AccountSession::expiredLocked() const {
  return options_.monotonicClock() >= refreshAt_;
}

void AccountSession::adopt(BackendSession session, const char* event) {
  const auto user = userOf(session);
  {
    std::lock_guard lock(mutex_);
    // Stored before anyone can use it, and under the lock so that a sign-out
    // running at the same time cannot be undone by this write.
    writeSecret(options_.client->config().sessionKey(), session.toJson().dump());
    loaded_ = true;
    refreshAt_ = refreshAtFor(options_.monotonicClock() + std::chrono::seconds(session.expiresIn),
                              session.expiresIn);
    session_ = std::move(session);
  }
  notify(event, user);
}

void AccountSession::dropLocal() {
  std::lock_guard lock(mutex_);
  dropLocked();
}

void AccountSession::dropLocked() {
  writeSecret(options_.client->config().sessionKey(), "");
  writeSecret(options_.client->config().verifierKey(), "");
  session_.reset();
}

void AccountSession::notify(const std::string& event, const std::optional<SessionUser>& user) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(event, user);
}

void AccountSession::subscribe(Listener listener) {
  ensureLoaded();
  std::optional<SessionUser> user;
  {
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
    if (session_) user = userOf(*session_);
  }
  listener(session_event::kInitialSession, user);
}

// --- refresh ----------------------------------------------------------------

AccountSession::Refresh AccountSession::refreshShared(const std::string& staleAccessToken) {
  std::promise<Refresh> promise;
  std::shared_future<Refresh> future;
  std::string refreshToken;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return {RefreshOutcome::Gone, ""};
    if (session_->accessToken != staleAccessToken) return {RefreshOutcome::Refreshed, ""};
    if (inflight_) {
      future = *inflight_;
    } else {
      future = promise.get_future().share();
      inflight_ = future;
      refreshToken = session_->refreshToken;
    }
  }
  if (refreshToken.empty()) return future.get();

  Refresh result = doRefresh(refreshToken);
  {
    std::lock_guard lock(mutex_);
    inflight_.reset();
  }
  promise.set_value(result);
  if (result.outcome == RefreshOutcome::Refused) {
    notify(session_event::kSignedOut, std::nullopt);
  } else if (result.outcome == RefreshOutcome::Refreshed) {
    std::optional<SessionUser> user;
    {
      std::lock_guard lock(mutex_);
      if (session_) user = userOf(*session_);
    }
    notify(session_event::kTokenRefreshed, user);
  }
  return result;
}

AccountSession::Refresh AccountSession::doRefresh(const std::string& refreshToken) {
  try {
    auto fresh = options_.client->refresh(refreshToken);
    std::lock_guard lock(mutex_);
    if (!session_ || session_->refreshToken != refreshToken) {
      // Signed out or signed in anew while the refresh was on its way.
      return {RefreshOutcome::Gone, ""};
    }
    // The rotated refresh token is stored before anyone can use the new session:
    // the old one no longer works.
    writeSecret(options_.client->config().sessionKey(), fresh.toJson().dump());
    refreshAt_ = refreshAtFor(options_.monotonicClock() + std::chrono::seconds(fresh.expiresIn),
                              fresh.expiresIn);
    session_ = std::move(fresh);
    return {RefreshOutcome::Refreshed, ""};
  } catch (const llm::HttpConnectionError& error) {
    authLog(logs::Level::Warn, "session refresh failed", {{"error", error.what()}});
    return {RefreshOutcome::Unreachable, error.what(), true};
  } catch (const AuthError& error) {
    const long status = error.status().value_or(0);
    if (status == 0 || status == 429 || status >= 500) {
      authLog(logs::Level::Warn, "session refresh failed", {{"error", error.what()}});
      return {RefreshOutcome::Unreachable, error.what()};
    }
    // The backend refused the refresh token: the session is over.
    authLog(logs::Level::Warn, "session refresh refused",
            {{"error", error.what()}, {"status", status}});
    std::lock_guard lock(mutex_);
    if (!session_ || session_->refreshToken != refreshToken) return {RefreshOutcome::Gone, ""};
    dropLocked();
    return {RefreshOutcome::Refused, error.what()};
  }
}

AccountSession::Read AccountSession::getSession() {
  ensureLoaded();
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return {};
    if (!expiredLocked()) return {userOf(*session_), std::nullopt};
    token = session_->accessToken;
  }
  auto result = refreshShared(token);
  std::lock_guard lock(mutex_);
  Read read;
  if (session_) read.user = userOf(*session_);
  if (result.outcome == RefreshOutcome::Unreachable) read.error = result.error;
  return read;
}

std::optional<std::chrono::steady_clock::time_point> AccountSession::nextRefreshAt() {
  ensureLoaded();
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return refreshAt_;
}

void AccountSession::refreshIfDue() {
  ensureLoaded();
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!session_ || !expiredLocked()) return;
    token = session_->accessToken;
  }
  refreshShared(token);
}

// --- provider ---------------------------------------------------------------

bool AccountSession::signedIn() {
  ensureLoaded();
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

std::optional<std::string> AccountSession::userId() {
  ensureLoaded();
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->userId;
}

std::optional<std::string> AccountSession::accessToken() {
  ensureLoaded();
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    if (!expiredLocked()) return session_->accessToken;
    token = session_->accessToken;
  }
  auto result = refreshShared(token);
  if (result.outcome == RefreshOutcome::Unreachable) {
    // An outage reads as one to the callers (the sync shows the offline text).
    if (result.noAnswer)
      throw llm::HttpConnectionError("the session could not be refreshed: " + result.error);
    throw std::runtime_error("the session could not be refreshed: " + result.error);
  }
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->accessToken;
}

llm::HttpResponse AccountSession::authorizedSend(const llm::HttpRequest& request) {
  auto token = accessToken();
  if (!token) throw AuthError("not signed in", std::string("no_session"));
  std::string userId;
  {
    std::lock_guard lock(mutex_);
    if (session_) userId = session_->userId;
  }
  auto response = options_.client->send(request, *token);
  if (!answersExpiredToken(response)) return response;

  // Our clock said the token was good; the backend's says otherwise.
  if (refreshShared(*token).outcome != RefreshOutcome::Refreshed) return response;
  std::string fresh;
  {
    std::lock_guard lock(mutex_);
    // Never retry under another account's token.
    if (!session_ || session_->userId != userId) return response;
    fresh = session_->accessToken;
  }
  return options_.client->send(request, fresh);
}

std::optional<std::string> AccountSession::refreshExpired(const std::string& staleAccessToken) {
  ensureLoaded();
  if (refreshShared(staleAccessToken).outcome != RefreshOutcome::Refreshed) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!session_ || session_->accessToken == staleAccessToken) return std::nullopt;
  return session_->accessToken;
}

// --- sign-in and sign-out ---------------------------------------------------

void AccountSession::requestOtp(const std::string& email) {
  const std::string verifier = makeCodeVerifier();
  // Only the latest request's verifier is kept: a link from an older e-mail fails to exchange.
  writeSecret(options_.client->config().verifierKey(), verifier);
  options_.client->requestOtp(email, codeChallengeS256(verifier));
}

void AccountSession::verifyOtp(const std::string& email, const std::string& code) {
  ensureLoaded();
  adopt(options_.client->verifyOtp(email, code), session_event::kSignedIn);
}

void AccountSession::exchangeCode(const std::string& authCode) {
  ensureLoaded();
  const std::string key = options_.client->config().verifierKey();
  auto verifier = readSecret(key);
  if (!verifier) {
    // A link requested on another device or browser has no verifier here.
    throw AuthError("PKCE code verifier not found in storage", std::nullopt, 400);
  }
  // A failing link (a foreign one, or an older e-mail's) keeps the verifier: the
  // newest e-mail's link must still sign in. Only a success uses it up.
  auto session = options_.client->exchangeCode(authCode, *verifier);
  writeSecret(key, "");
  adopt(std::move(session), session_event::kSignedIn);
}

void AccountSession::signOut() {
  ensureLoaded();
  std::optional<std::string> token;
  {
    std::lock_guard lock(mutex_);
    if (session_) token = session_->accessToken;
  }
  std::exception_ptr failure;
  if (token) {
    try {
      options_.client->signOut(*token);
    } catch (const AuthError& error) {
      // A session the backend no longer knows is already signed out there.
      const long status = error.status().value_or(0);
      if (status != 401 && status != 403 && status != 404) failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  dropLocal();
  notify(session_event::kSignedOut, std::nullopt);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvo::account
