#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/account/backend_client.h"
#include "core/app/clock.h"
#include "core/llm/access/session_provider.h"
#include "platform/ports/secret_store.h"

namespace quorvo::account {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Session change names as subscribers receive them.
namespace session_event {
inline constexpr const char* kInitialSession = "INITIAL_SESSION";
inline constexpr const char* kSignedIn = "SIGNED_IN";
inline constexpr const char* kSignedOut = "SIGNED_OUT";
inline constexpr const char* kTokenRefreshed = "TOKEN_REFRESHED";
}  // namespace session_event

// Who is signed in; all that leaves this class about a session.
struct SessionUser {
  std::string id;
  std::string email;
  bool operator==(const SessionUser&) const = default;
};

// The credential-store service under which the session and verifier are kept.
inline constexpr const char* kSecretService = "quorvo";

struct AccountSessionOptions {
  std::shared_ptr<BackendClient> client;
  // The desktop's credential store; nothing (or a failing one) keeps the
  // session in memory for this run only.
  std::shared_ptr<platform::SecretStore> secrets;
  WallClock wallClock = systemWallClock();
  MonotonicClock monotonicClock = [] { return std::chrono::steady_clock::now(); };
  // The access token counts as expired this long before the backend says
  // (half its life for a shorter-lived one).
  std::chrono::seconds refreshMargin{60};
};

// The one backend session of the program: restored from the credential store,
// refreshed before it expires, shared by everything that talks to the backend.
// Blocking; call from workers. Thread-safe.
class AccountSession : public llm::SessionProvider {
 public:
  using Listener =
      std::function<void(const std::string& event, const std::optional<SessionUser>& user)>;

  explicit AccountSession(AccountSessionOptions options);

  struct Read {
    std::optional<SessionUser> user;
    // Why the session could not be refreshed; the stored session is kept.
    std::optional<std::string> error;
  };
  // The current session, refreshed first when its access token has expired.
  // An unreachable backend keeps the session; only a refused refresh token ends it.
  Read getSession();

  // Every change from now on; the first call reports the stored session as
  // INITIAL_SESSION. Listeners run on the calling thread, outside any lock.
  void subscribe(Listener listener);

  // Sends the e-mail with link and code; its verifier replaces the stored one.
  void requestOtp(const std::string& email);
  void verifyOtp(const std::string& email, const std::string& code);
  // Exchanges a link's code with the verifier of the latest e-mail request.
  void exchangeCode(const std::string& authCode);
  // Ends the session on every device. The local session goes in every case;
  // then the backend's error, if any, is thrown.
  void signOut();

  // When the host's timer should call refreshIfDue(); nothing when signed out.
  std::optional<std::chrono::steady_clock::time_point> nextRefreshAt();
  // Refreshes when the access token is within the margin of its expiry.
  void refreshIfDue();

  // A request to the backend with the session's token, never the publishable
  // key. A 401 for an expired token refreshes the session and retries once.
  // Throws AuthError when nobody is signed in.
  llm::HttpResponse authorizedSend(const llm::HttpRequest& request);

  // After the backend called `staleAccessToken` expired although our clock
  // held it good: refreshes the session (once for every caller holding that
  // token) and answers the new access token; nothing when it could not be.
  std::optional<std::string> refreshExpired(const std::string& staleAccessToken);

  // True while the session lives only in memory (no credential store).
  bool memoryOnly();

  // SessionProvider
  bool signedIn() override;
  std::optional<std::string> userId() override;
  std::optional<std::string> accessToken() override;

 private:
  enum class RefreshOutcome { Refreshed, Unreachable, Refused, Gone };
  struct Refresh {
    RefreshOutcome outcome;
    std::string error;
    // Unreachable because no answer came at all (the network, not the backend).
    bool noAnswer = false;
  };

  void ensureLoaded();
  bool expiredLocked() const;
  std::chrono::steady_clock::time_point refreshAtFor(
      std::chrono::steady_clock::time_point expiresAt, std::int64_t lifetimeSeconds) const;
  Refresh refreshShared(const std::string& staleAccessToken);
  Refresh doRefresh(const std::string& refreshToken);
  void adopt(BackendSession session, const char* event);
  void dropLocal();
  void dropLocked();  // with mutex_ held
  void notify(const std::string& event, const std::optional<SessionUser>& user);

  std::optional<std::string> readSecret(const std::string& key);
  void writeSecret(const std::string& key, const std::string& value);
  void fallBackToMemory(const std::string& reason);

  AccountSessionOptions options_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<BackendSession> session_;
  std::chrono::steady_clock::time_point refreshAt_{};
  std::optional<std::shared_future<Refresh>> inflight_;
  std::vector<Listener> listeners_;

  std::mutex secretsMutex_;
  bool memoryOnly_ = false;
  std::map<std::string, std::string> memory_;
};

}  // namespace quorvo::account
