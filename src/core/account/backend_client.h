#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/llm/http/http_transport.h"

namespace quorvo::account {

// Where the backend lives and how the program introduces itself to it.
// Compiled defaults; QUORVO_BACKEND_ORIGIN, QUORVO_BACKEND_KEY and
// QUORVO_SITE_HOST override them (tests point them at loopback).
struct BackendConfig {
  std::string origin;          // the project's origin, no path
  std::string publishableKey;  // sent as `apikey` on every request
  std::string siteHost;        // the product web site, which hands sign-in links on

  // The first dot-separated label of the origin's host; it names the stored keys.
  std::string projectLabel() const;
  // The credential-store names of the persisted session and of the latest verifier.
  std::string sessionKey() const;
  std::string verifierKey() const;
  // Where the e-mailed link leads: the web site's callback page.
  std::string emailRedirectUrl() const;
};

inline constexpr const char* kDefaultBackendOrigin = "https://quorvo.supabase.co";
inline constexpr const char* kDefaultBackendKey = "sb_publishable_quorvoDesktopClientKey000000000";
inline constexpr const char* kDefaultSiteHost = "quorvo.app";

BackendConfig backendConfigFromEnvironment();

// A signed-in session as the backend answers it. It holds secrets: it never
// leaves the core, and only the credential store keeps it across runs.
struct BackendSession {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;  // seconds, from the answer
  std::int64_t expiresAt = 0;  // seconds since the epoch (wall clock), from the answer
  std::string userId;
  std::string email;
  nlohmann::json user;  // the backend's user object as answered

  nlohmann::json toJson() const;
  // Throws std::runtime_error when a required field is missing.
  static BackendSession fromJson(const nlohmann::json& json);
};

// The authentication requests of the backend. Blocking; call from a worker.
// An error answer throws AuthError; no answer throws llm::HttpConnectionError.
class BackendClient {
 public:
  BackendClient(BackendConfig config, std::shared_ptr<llm::HttpTransport> transport,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const BackendConfig& config() const { return config_; }

  // Sends one e-mail carrying a sign-in link and a one-time code.
  void requestOtp(const std::string& email, const std::string& codeChallenge);
  BackendSession verifyOtp(const std::string& email, const std::string& code);
  BackendSession exchangeCode(const std::string& authCode, const std::string& codeVerifier);
  BackendSession refresh(const std::string& refreshToken);
  // Ends the session on every device.
  void signOut(const std::string& accessToken);

  // One request with the `apikey` header and the bearer credential (the
  // publishable key when `bearer` is empty). Answers as they come, errors included.
  llm::HttpResponse send(llm::HttpRequest request, const std::string& bearer);

 private:
  nlohmann::json postAuth(const std::string& pathAndQuery, const nlohmann::json& body,
                          const std::string& bearer);
  BackendSession sessionFrom(const nlohmann::json& answer) const;

  BackendConfig config_;
  std::shared_ptr<llm::HttpTransport> transport_;
  std::chrono::milliseconds timeout_;
};

// Percent-encodes everything but the unreserved characters.
std::string urlEncode(const std::string& text);

}  // namespace quorvo::account
