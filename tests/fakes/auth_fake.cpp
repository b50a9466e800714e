/*
 * An in-memory HTTP auth server on a loopback port for tests, whose handlers run on the HTTP
 * library's worker threads while every piece of shared state is guarded by `mutex_`. A pre-routing
 * handler counts each request and refuses a wrong `apikey` header before any route runs. The OTP
 * route appends a `Mail` to the outbox the test reads, and verify, the PKCE grant and the refresh
 * grant turn outbox entries or refresh tokens into sessions through `issueSession`. Test-side
 * setters change flags that the handlers read under the same mutex, and `changed_` signals both
 * new requests and the release of held refresh grants.
 */
#include "fakes/auth_fake.h"

#include <httplib.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace quorvo::fakes {

namespace {

using nlohmann::json;

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// SHA-256 of the verifier in unpadded URL-safe base64. The encoded-length macro reserves room for
// a terminating nul, which the `find` trims, so a 32-byte digest comes out as 43 characters; the
// result is never empty.
std::string s256(const std::string& verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  std::string out(
      sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// The prefix match is case-sensitive, and a missing or differently spelled header yields "", which
// never equals an issued token.
std::string bearerOf(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : "";
}

}  // namespace

AuthFake::AuthFake(std::string publishableKey)
    : key_(std::move(publishableKey)), server_(std::make_unique<httplib::Server>()) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");

  // Counting happens before the key check, so refused requests are counted too. The key adds the
  // grant for token calls, e.g. "/auth/v1/token?grant_type=pkce", and `notify_all` wakes anything
  // waiting on `changed_`.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++total_;
    std::string key = req.path;
    if (req.has_param("grant_type")) key += "?grant_type=" + req.get_param_value("grant_type");
    ++counts_[key];
    changed_.notify_all();
    if (req.get_header_value("apikey") != key_) {
      answer(res, 401, {{"message", "No API key found in request"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post("/auth/v1/otp", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex_);
    // The rate limit is checked before the body, so even a malformed request gets 429 while it is
    // on.
    if (rateLimited_) {
      answer(res, 429,
             {{"code", 429},
              {"error_code", "over_email_send_rate_limit"},
              {"msg", "email rate limit exceeded"}});
      return;
    }
    if (!body.is_object() || body.value("email", std::string()).find('@') == std::string::npos) {
      answer(res, 400, {{"code", 400}, {"error_code", "validation_failed"}, {"msg", "bad email"}});
      return;
    }
    // `serial_` is shared with `issueSession`, so codes and link codes depend on every earlier
    // sign-in. Serial 1 gives 100000 + 7919 % 900000 = 107919, and the modulo keeps the sum at six
    // digits.
    ++serial_;
    char code[16];
    std::snprintf(code, sizeof code, "%06d", 100000 + serial_ * 7919 % 900000);
    // The link code reuses the same serial ("link-code-1" beside code 107919); `codeChallenge`
    // stays empty when the client sent none.
    outbox_.push_back(
        {body["email"].get<std::string>(), code, "link-code-" + std::to_string(serial_),
         body.value("code_challenge", std::string()), req.get_param_value("redirect_to")});
    // The user id is assigned when the mail is sent, so a later verify or PKCE grant finds it
    // already present.
    userIdFor(body["email"].get<std::string>());
    answer(res, 200, json::object());
  });

  server_->Post("/auth/v1/verify", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex_);
    const std::string email = body.is_object() ? body.value("email", std::string()) : "";
    const std::string token = body.is_object() ? body.value("token", std::string()) : "";
    // Only the newest mail of the address is considered: a wrong token, or one already redeemed
    // (the set's `insert` returns false), falls through to the 403, and `break` keeps older codes
    // from being tried.
    for (auto it = outbox_.rbegin(); it != outbox_.rend(); ++it) {
      if (it->email != email) continue;
      if (it->code == token && usedAuthCodes_.insert(it->code).second) {
        res.status = 200;
        res.set_content(issueSession(userIdFor(email), email), "application/json");
        return;
      }
      break;  // only the latest code of an address counts
    }
    answer(res, 403, {{"code", "otp_expired"}, {"message", "Token has expired or is invalid"}});
  });

  server_->Post("/auth/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    const std::string grant = req.get_param_value("grant_type");
    std::unique_lock lock(mutex_);
    if (grant == "refresh_token") {
      // `refreshesWaiting_` counts arrivals and is never decremented. The wait releases the mutex
      // while parked, and the token is looked up only after release, so of two parked requests
      // carrying the same token the first to resume gets a session and the second gets 400.
      ++refreshesWaiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holdRefreshes_; });
      const std::string token = body.is_object() ? body.value("refresh_token", std::string()) : "";
      auto it = refreshTokens_.find(token);
      if (it == refreshTokens_.end()) {
        answer(res, 400,
               {{"code", 400},
                {"error_code", "refresh_token_not_found"},
                {"msg", "Invalid Refresh Token: Refresh Token Not Found"}});
        return;
      }
      const std::string userId = it->second;
      refreshTokens_.erase(it);  // rotation: a refresh token works once
      std::string email;
      // The email is recovered by a reverse scan of `users_`; an id with no entry leaves it empty
      // in the answer.
      for (const auto& [address, id] : users_) {
        if (id == userId) email = address;
      }
      res.status = 200;
      res.set_content(issueSession(userId, email), "application/json");
      return;
    }
    if (grant == "pkce") {
      const std::string authCode = body.is_object() ? body.value("auth_code", std::string()) : "";
      const std::string verifier =
          body.is_object() ? body.value("code_verifier", std::string()) : "";
      // The first mail carrying the auth code decides. A redeemed code ends the loop and gets 404.
      // A mail without a challenge always fails the comparison, because `s256` never returns an
      // empty string.
      for (const auto& mail : outbox_) {
        if (mail.authCode != authCode) continue;
        if (usedAuthCodes_.count(authCode) != 0U) break;
        if (s256(verifier) != mail.codeChallenge) {
          answer(
              res, 400,
              {{"error", "invalid_grant"}, {"error_description", "code challenge does not match"}});
          return;
        }
        usedAuthCodes_.insert(authCode);
        res.status = 200;
        res.set_content(issueSession(userIdFor(mail.email), mail.email), "application/json");
        return;
      }
      answer(res, 404,
             {{"error", "flow_state_not_found"},
              {"error_description", "invalid flow state, no valid flow state found"}});
      return;
    }
    answer(res, 400,
           {{"error", "unsupported_grant_type"}, {"error_description", "unsupported grant type"}});
  });

  server_->Post("/auth/v1/logout", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto it = accessTokens_.find(bearerOf(req));
    if (it == accessTokens_.end() || it->second.expired) {
      answer(res, 401,
             {{"code", 401}, {"error_code", "bad_jwt"}, {"msg", "invalid JWT: token is expired"}});
      return;
    }
    const std::string userId = it->second.userId;
    // Logout ends every session of the user, not only the one presenting the token.
    std::erase_if(accessTokens_, [&](const auto& entry) { return entry.second.userId == userId; });
    std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second == userId; });
    res.status = 204;
  });

  // Shared guard for the data routes: an unknown token and an expired one get different messages
  // in the same error shape.
  auto needsToken = [this](const httplib::Request& req, httplib::Response& res) -> bool {
    std::lock_guard lock(mutex_);
    auto it = accessTokens_.find(bearerOf(req));
    if (it == accessTokens_.end()) {
      answer(res, 401,
             {{"code", "PGRST301"},
              {"message", "JWT invalid"},
              {"details", nullptr},
              {"hint", nullptr}});
      return false;
    }
    if (it->second.expired) {
      answer(res, 401,
             {{"code", "PGRST301"},
              {"message", "JWT expired"},
              {"details", nullptr},
              {"hint", nullptr}});
      return false;
    }
    return true;
  };
  server_->Get("/auth/v1/user",
               [this, needsToken](const httplib::Request& req, httplib::Response& res) {
                 if (!needsToken(req, res)) return;
                 std::lock_guard lock(mutex_);
                 // The guard's lock was released when it returned, so the lookup takes the mutex
                 // again.
                 answer(res, 200, {{"id", accessTokens_[bearerOf(req)].userId}});
               });
  server_->Get("/rest/v1/ping", [needsToken](const httplib::Request& req, httplib::Response& res) {
    if (!needsToken(req, res)) return;
    answer(res, 200, json::array());
  });

  // An OS-chosen port on loopback; the constructor spins until the server thread is listening, so
  // `origin()` is usable as soon as the object exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

AuthFake::~AuthFake() {
  stop();
}

std::string AuthFake::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void AuthFake::stop() {
  // Releasing first lets any refresh grant parked in its wait return before the server thread is
  // stopped and joined.
  releaseRefreshes();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// Caller must hold `mutex_`. Ids are numbered by how many addresses are known, zero-padded to
// twelve digits: the second new address gets ...-000000000002; a repeated address keeps its first
// id.
std::string AuthFake::userIdFor(const std::string& email) {
  auto [it, added] = users_.try_emplace(email, "");
  if (added) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", users_.size());
    it->second = id;
  }
  return it->second;
}

// Caller must hold `mutex_`. `expires_in` is only advertised: tokens stay valid until
// `expireAccessTokens` marks them or logout removes them.
std::string AuthFake::issueSession(const std::string& userId, const std::string& email) {
  ++serial_;
  const std::string access = "access-" + std::to_string(serial_);
  const std::string refresh = "refresh-" + std::to_string(serial_);
  accessTokens_[access] = {userId, false};
  refreshTokens_[refresh] = userId;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return json{{"access_token", access},
              {"token_type", "bearer"},
              {"expires_in", expiresIn_},
              {"expires_at", now + expiresIn_},
              {"refresh_token", refresh},
              {"user", {{"id", userId}, {"email", email}, {"aud", "authenticated"}}}}
      .dump();
}

std::vector<AuthFake::Mail> AuthFake::outbox() const {
  std::lock_guard lock(mutex_);
  return outbox_;
}

int AuthFake::count(const std::string& pathAndGrant) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(pathAndGrant);
  return it == counts_.end() ? 0 : it->second;
}

int AuthFake::totalRequests() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void AuthFake::setExpiresIn(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  expiresIn_ = seconds;
}

void AuthFake::setRateLimited(bool limited) {
  std::lock_guard lock(mutex_);
  rateLimited_ = limited;
}

void AuthFake::holdRefreshes() {
  std::lock_guard lock(mutex_);
  holdRefreshes_ = true;
}

void AuthFake::releaseRefreshes() {
  {
    std::lock_guard lock(mutex_);
    holdRefreshes_ = false;
  }
  changed_.notify_all();
}

// Counts cumulative arrivals since construction, not only those still parked; returns false if
// `count` is not reached within ten seconds.
bool AuthFake::waitForRefreshes(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return refreshesWaiting_ >= count; });
}

// Marked tokens stay in the map, so data routes answer "JWT expired" rather than "JWT invalid".
void AuthFake::expireAccessTokens() {
  std::lock_guard lock(mutex_);
  for (auto& [token, entry] : accessTokens_) entry.expired = true;
}

// Issued access tokens keep working; only refresh grants start answering refresh_token_not_found.
void AuthFake::revokeRefreshTokens() {
  std::lock_guard lock(mutex_);
  refreshTokens_.clear();
}

bool AuthFake::accessTokenValid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto it = accessTokens_.find(token);
  return it != accessTokens_.end() && !it->second.expired;
}

}  // namespace quorvo::fakes
