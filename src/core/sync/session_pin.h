#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/access/session_provider.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::sync {

// The backend's clock as the `Date` of its latest answer gave it, moved on by
// this device's monotonic clock since. Written by the transport, read by the
// pass; thread-safe.
class ServerClock {
 public:
  void observe(std::chrono::system_clock::time_point serverDate);
  std::optional<std::chrono::system_clock::time_point> now() const;

 private:
  std::atomic<std::int64_t> dateMs_{0};
  std::atomic<std::int64_t> seenAtSteadyMs_{0};
};

// The account a pass runs for, pinned at its start: the user stays the same
// for the whole pass, while the access token is read again for every request,
// so a pass may outlive the token it began with.
struct PinnedSession {
  std::string userId;
  // The token when the pass was pinned; requests made through
  // `pinnedTransport` carry the current one in its place.
  std::string accessToken;
  // False after a sign-out or another account's sign-in.
  std::function<bool()> stillCurrent;
  // The pinned user's access token now (refreshed first when due); nothing
  // once the user is no longer signed in.
  std::function<std::optional<std::string>()> currentToken;
  // After the backend called `stale` expired: the pinned user's fresh token,
  // or nothing when the session could not be refreshed.
  std::function<std::optional<std::string>(const std::string& stale)> refreshExpired;
  std::shared_ptr<ServerClock> serverClock = std::make_shared<ServerClock>();
};

// Refreshes the session whose token the backend called expired; answers the
// new access token, nothing when no refresh happened.
using ExpiredTokenRefresher = std::function<std::optional<std::string>(const std::string& stale)>;

// Nothing when no one is signed in or the session holds no token.
std::optional<PinnedSession> pinSession(std::shared_ptr<llm::SessionProvider> provider,
                                        ExpiredTokenRefresher refresher = {});

// A transport for the pass's requests: each goes out with the pinned user's
// current token as its bearer (never another account's, never none), a 401 for
// an expired token refreshes the session and is sent once more, and every
// answer's `Date` sets the pinned session's server clock. One refresh per
// request at most: a token the backend calls expired right after a refresh, or
// a refresh needed by two requests in a row, fails the request as a session
// error (401). One transport per pass.
std::shared_ptr<llm::HttpTransport> pinnedTransport(std::shared_ptr<llm::HttpTransport> inner,
                                                    const PinnedSession& pinned);

// Seconds since the epoch of an HTTP date in any of its three forms ("Sun, 06
// Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6
// 08:49:37 1994"); nothing when it does not read.
std::optional<std::int64_t> parseHttpDate(const std::string& text);

}  // namespace quorvo::sync
