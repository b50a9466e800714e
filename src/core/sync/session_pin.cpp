#include "core/sync/session_pin.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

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
      : inner_(std::move(inner)), pinned_(std::move(pinned)) {}

  llm::HttpResponse send(const llm::HttpRequest& request,
                         const CancellationTokenPtr& token) override {
    auto bearer = currentToken();
    auto response = sendWith(request, *bearer, token);
    if (!answersExpiredToken(response) || !pinned_.refreshExpired) return response;
    // Our clock held the token good; the backend's says otherwise. Once only.
    auto fresh = pinned_.refreshExpired(*bearer);
    if (!fresh || fresh->empty() || *fresh == *bearer || !stillCurrent()) return response;
    return sendWith(request, *fresh, token);
  }

 private:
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
  // The IMF-fixdate form every server of this century sends.
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {0};
  char month[4] = {0};
  char zone[4] = {0};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", weekday, &day, month, &year, &hour,
                  &minute, &second, zone) != 8 ||
      std::strcmp(zone, "GMT") != 0)
    return std::nullopt;
  const auto m = std::find_if(kMonths.begin(), kMonths.end(),
                              [&](const char* name) { return std::strcmp(name, month) == 0; });
  if (m == kMonths.end() || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = static_cast<int>(m - kMonths.begin());
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&parts));
}

}  // namespace quorvo::sync
