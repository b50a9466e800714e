#include "core/sync/session_pin.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "core/net/curl_library.h"
#include "core/sync/sync_error.h"

namespace quorvo::sync {

namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both the REST and the authentication interface name an expired token in
// their 401 answer ("JWT expired", "token is expired").
bool answersExpiredToken(const llm::HttpResponse& response) {
  if (response.status != 401) return false;
  std::string body = response.body.substr(0, 4096);
  std::transform(body.begin(), body.end(), body.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return body.find("expired") != std::string::npos;
}

class PinnedTransport : public llm::HttpTransport {
 public:
  PinnedTransport(std::shared_ptr<llm::HttpTransport> inner, PinnedSession pinned)
      : inner_(std::move(inner)), pinned_(std::move(pinned)), lastBearer_(pinned_.accessToken) {}

  // At most one refresh per request, whether the session made it on reading
  // the token or after the backend called the token expired. A token that is
  // expired as soon as it is refreshed would otherwise cost a refresh per
  // request for the whole pass: the pass ends as a session error instead.
  llm::HttpResponse send(const llm::HttpRequest& request,
                         const CancellationTokenPtr& token) override {
    auto bearer = currentToken();
    bool refreshed = false;
    {
      std::lock_guard lock(mutex_);
      refreshed = lastBearer_ && *lastBearer_ != *bearer;
      if (refreshed && lastRefreshed_) throw expiredAsRefreshed();
      lastBearer_ = *bearer;
      lastRefreshed_ = refreshed;
    }
    auto response = sendWith(request, *bearer, token);
    if (!answersExpiredToken(response) || !pinned_.refreshExpired) return response;
    if (refreshed) throw expiredAsRefreshed();
    // Our clock held the token good; the backend's says otherwise.
    auto fresh = pinned_.refreshExpired(*bearer);
    if (!fresh || fresh->empty() || *fresh == *bearer || !stillCurrent()) return response;
    {
      std::lock_guard lock(mutex_);
      lastBearer_ = *fresh;
      lastRefreshed_ = true;
    }
    response = sendWith(request, *fresh, token);
    if (answersExpiredToken(response)) throw expiredAsRefreshed();
    return response;
  }

 private:
  static SyncFailure expiredAsRefreshed() {
    return SyncFailure("The session's token expired as soon as it was refreshed", 401,
                       "session_expired");
  }

  bool stillCurrent() const { return !pinned_.stillCurrent || pinned_.stillCurrent(); }

  std::optional<std::string> currentToken() const {
    if (!stillCurrent()) throw notAuthenticated();
    auto bearer = pinned_.currentToken ? pinned_.currentToken()
                                       : std::optional<std::string>(pinned_.accessToken);
    if (!bearer || bearer->empty()) throw notAuthenticated();
    return bearer;
  }

  llm::HttpResponse sendWith(const llm::HttpRequest& request, const std::string& bearer,
                             const CancellationTokenPtr& token) {
    llm::HttpRequest out = request;
    std::erase_if(out.headers, [](const auto& header) {
      std::string name = header.first;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return name == "authorization";
    });
    out.headers.emplace_back("Authorization", "Bearer " + bearer);
    auto response = inner_->send(out, token);
    if (auto date = response.headers.find("date"); date != response.headers.end())
      if (auto seconds = parseHttpDate(date->second))
        pinned_.serverClock->observe(
            std::chrono::system_clock::time_point(std::chrono::seconds(*seconds)));
    return response;
  }

  std::shared_ptr<llm::HttpTransport> inner_;
  PinnedSession pinned_;
  std::mutex mutex_;
  // The token of the latest request (the pinned one before the first), and
  // whether it was new for it.
  std::optional<std::string> lastBearer_;
  bool lastRefreshed_ = false;
};

}  // namespace

void ServerClock::observe(std::chrono::system_clock::time_point serverDate) {
  seenAtSteadyMs_ = steadyMs();
  dateMs_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(serverDate.time_since_epoch()).count();
}

std::optional<std::chrono::system_clock::time_point> ServerClock::now() const {
  const std::int64_t date = dateMs_;
  if (date == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds(date + (steadyMs() - seenAtSteadyMs_)));
}

std::optional<PinnedSession> pinSession(std::shared_ptr<llm::SessionProvider> provider,
                                        ExpiredTokenRefresher refresher) {
  if (!provider || !provider->signedIn()) return std::nullopt;
  auto user = provider->userId();
  auto token = provider->accessToken();
  if (!user || user->empty() || !token || token->empty()) return std::nullopt;
  PinnedSession pinned;
  pinned.userId = *user;
  pinned.accessToken = *token;
  auto same = [provider, userId = *user]() {
    try {
      return provider->signedIn() && provider->userId() == userId;
    } catch (...) {
      return false;
    }
  };
  pinned.stillCurrent = same;
  // A read of the token may refresh the session first; failures travel as
  // they are (an unreachable backend reads as the network).
  pinned.currentToken = [provider, same]() -> std::optional<std::string> {
    if (!same()) return std::nullopt;
    auto current = provider->accessToken();
    if (!same()) return std::nullopt;
    return current;
  };
  if (refresher)
    pinned.refreshExpired = [refresher, same](const std::string& stale) {
      auto fresh = refresher(stale);
      return same() ? fresh : std::nullopt;
    };
  return pinned;
}

std::shared_ptr<llm::HttpTransport> pinnedTransport(std::shared_ptr<llm::HttpTransport> inner,
                                                    const PinnedSession& pinned) {
  return std::make_shared<PinnedTransport>(std::move(inner), pinned);
}

std::optional<std::int64_t> parseHttpDate(const std::string& text) {
  // libcurl reads all three forms HTTP allows (IMF-fixdate, RFC 850 and
  // asctime) and is already what carries the answers.
  try {
    const time_t seconds = net::curl().getdate(text.c_str(), nullptr);
    if (seconds < 0) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace quorvo::sync
