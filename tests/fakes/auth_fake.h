#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvo::fakes {

// The backend's authentication interface, in memory on 127.0.0.1: e-mail
// sign-in with an outbox for the test, code verification, the PKCE and rotating
// refresh-token grants, the user and global sign-out. Error answers come in the
// three body shapes the real one uses. /rest/v1/ping stands for any request that
// needs a live access token.
class AuthFake {
 public:
  struct Mail {
    std::string email;
    std::string code;      // the one-time code
    std::string authCode;  // the code the e-mailed link carries
    std::string codeChallenge;
    std::string redirectTo;
  };

  explicit AuthFake(std::string publishableKey = "sb_publishable_testtesttesttesttesttesttesttes");
  ~AuthFake();
  AuthFake(const AuthFake&) = delete;
  AuthFake& operator=(const AuthFake&) = delete;

  std::string origin() const;
  const std::string& publishableKey() const { return key_; }
  // Closes the port: every request after this gets no answer.
  void stop();

  std::vector<Mail> outbox() const;
  // Requests received per path ("/auth/v1/token?grant_type=refresh_token" with its grant).
  int count(const std::string& pathAndGrant) const;
  int totalRequests() const;

  void setExpiresIn(std::int64_t seconds);
  // The next e-mail requests are refused as over the send rate limit.
  void setRateLimited(bool limited);
  // Refresh grants wait until releaseRefreshes(); waitForRefreshes(n) waits for their arrival.
  void holdRefreshes();
  void releaseRefreshes();
  bool waitForRefreshes(int count);
  // Every access token issued so far now answers "expired".
  void expireAccessTokens();
  // Every refresh token issued so far is refused.
  void revokeRefreshTokens();
  bool accessTokenValid(const std::string& token) const;

 private:
  struct Token {
    std::string userId;
    bool expired = false;
  };

  std::string userIdFor(const std::string& email);
  std::string issueSession(const std::string& userId, const std::string& email);

  std::string key_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Mail> outbox_;
  std::set<std::string> usedAuthCodes_;
  std::map<std::string, std::string> users_;  // email -> id
  std::map<std::string, Token> accessTokens_;
  std::map<std::string, std::string> refreshTokens_;  // token -> user id
  std::map<std::string, int> counts_;
  int total_ = 0;
  int serial_ = 0;
  std::int64_t expiresIn_ = 3600;
  bool rateLimited_ = false;
  bool holdRefreshes_ = false;
  int refreshesWaiting_ = 0;
};

}  // namespace quorvo::fakes
