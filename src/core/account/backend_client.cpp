/*
 * Builds and sends the backend's authentication requests and turns their answers into sessions.
 * Each public request goes through postAuth, which writes the JSON body, sends it through send
 * (headers, limits and deadline) and maps every failure onto two kinds: llm::HttpConnectionError
 * when no answer came, and AuthError for everything else. Session answers then pass through
 * sessionFrom, which turns a missing field into an AuthError too. BackendConfig derives the
 * stored-key names and the callback address from its three strings.
 */
#include "core/account/backend_client.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/account/auth_errors.h"
#include "core/app/json_limits.h"
#include "core/app/service_address.h"
#include "core/net/backend_limits.h"

namespace quorvo::account {

namespace {

// A field that is absent, not a string, or empty counts as missing; the message names the key,
// never a value.
std::string requiredText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw std::runtime_error(std::string("session without ") + key);
  }
  return it->get<std::string>();
}

// An absent or non-numeric field reads as 0, so a session without expiry data still loads.
std::int64_t optionalNumber(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::string BackendConfig::projectLabel() const {
  std::string host = origin;
  if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  host = host.substr(0, host.find_first_of("/:"));
  return host.substr(0, host.find('.'));
}

// With the label "abc" this is "sb-abc-auth-token"; verifierKey appends "-code-verifier" to it.
std::string BackendConfig::sessionKey() const {
  return "sb-" + projectLabel() + "-auth-token";
}

std::string BackendConfig::verifierKey() const {
  return sessionKey() + "-code-verifier";
}

std::string BackendConfig::emailRedirectUrl() const {
  return "https://" + siteHost + "/auth/callback";
}

BackendConfig backendConfigFromEnvironment() {
  return {serviceAddressFromEnvironment("QUORVO_BACKEND_ORIGIN", kDefaultBackendOrigin),
          serviceAddressFromEnvironment("QUORVO_BACKEND_KEY", kDefaultBackendKey),
          serviceAddressFromEnvironment("QUORVO_SITE_HOST", kDefaultSiteHost)};
}

nlohmann::json BackendSession::toJson() const {
  return {{"access_token", accessToken}, {"token_type", "bearer"},        {"expires_in", expiresIn},
          {"expires_at", expiresAt},     {"refresh_token", refreshToken}, {"user", user}};
}

BackendSession BackendSession::fromJson(const nlohmann::json& json) {
  // Only access_token, refresh_token and user.id are required; email stays empty when it is absent
  // or not a string.
  if (!json.is_object()) throw std::runtime_error("session is not an object");
  BackendSession session;
  session.accessToken = requiredText(json, "access_token");
  session.refreshToken = requiredText(json, "refresh_token");
  session.expiresIn = optionalNumber(json, "expires_in");
  session.expiresAt = optionalNumber(json, "expires_at");
  auto user = json.find("user");
  if (user == json.end() || !user->is_object()) throw std::runtime_error("session without user");
  session.user = *user;
  session.userId = requiredText(*user, "id");
  if (auto email = user->find("email"); email != user->end() && email->is_string()) {
    session.email = email->get<std::string>();
  }
  return session;
}

BackendClient::BackendClient(BackendConfig config, std::shared_ptr<llm::HttpTransport> transport,
                             std::chrono::milliseconds timeout)
    : config_(std::move(config)), transport_(std::move(transport)), timeout_(timeout) {}

llm::HttpResponse BackendClient::send(llm::HttpRequest request, const std::string& bearer) {
  request.headers.emplace_back("apikey", config_.publishableKey);
  request.headers.emplace_back("Authorization",
                               "Bearer " + (bearer.empty() ? config_.publishableKey : bearer));
  // A backend that accepts the connection and then says nothing, or answers
  // without end, fails this request instead of holding it.
  const auto limits = net::backendLimitsFromEnvironment();
  request.connectTimeout = limits.connect;
  // The shorter of the environment's limit and this client's timeout applies, and the token's
  // deadline enforces timeout_ as well; a 60 s limit with the default 20 s timeout allows 20 s.
  request.totalTimeout = std::min(limits.total, timeout_);
  request.stallTimeout = limits.stall;
  request.maxResponseBytes = limits.maxBody;
  auto token = CancellationToken::create();
  token->setDeadline(CancellationToken::Clock::now() + timeout_);
  return transport_->send(request, token);
}

nlohmann::json BackendClient::postAuth(const std::string& pathAndQuery, const nlohmann::json& body,
                                       const std::string& bearer) {
  llm::HttpRequest request;
  request.method = "POST";
  request.url = config_.origin + "/auth/v1" + pathAndQuery;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  llm::HttpResponse response;
  try {
    response = send(std::move(request), bearer);
  } catch (const OperationAborted&) {
    // A request that outlived its time got no answer, as with a lost connection.
    throw llm::HttpConnectionError("the backend did not answer in time");
  } catch (const llm::HttpResponseTooLarge& e) {
    // This AuthError carries no status, which the session's refresh reads as status 0 and treats
    // as unreachable, not as a refused token.
    throw AuthError(std::string("the backend's answer was refused: ") + e.what());
  }
  if (response.status < 200 || response.status >= 300) {
    // Error answers keep their status, so callers can tell a refused token (other 4xx) from an
    // outage (429, 5xx).
    throw authErrorFromAnswer(response.status, response.body);
  }
  // A success with an empty body yields an empty object rather than a parse error.
  if (response.body.empty()) return nlohmann::json::object();
  // An answer nested deeper than any of the backend's is refused as it is read:
  // the session keeps the user object and copies it, which recurses on its depth.
  auto parsed = parseBoundedJson(response.body, kMaxAnswerDepth);
  if (parsed.is_discarded()) {
    throw AuthError("the backend's answer is not JSON or nests too deep", std::nullopt,
                    response.status);
  }
  return parsed;
}

BackendSession BackendClient::sessionFrom(const nlohmann::json& answer) const {
  // Any reader failure, a JSON type error included, becomes an AuthError without status, so
  // callers handle one exception type.
  try {
    return BackendSession::fromJson(answer);
  } catch (const std::exception& error) {
    throw AuthError(std::string("unusable session answer: ") + error.what());
  }
}

void BackendClient::requestOtp(const std::string& email, const std::string& codeChallenge) {
  // Only the S256 challenge is sent; the verifier stays with the caller. The redirect address is
  // percent-encoded into the query.
  postAuth("/otp?redirect_to=" + urlEncode(config_.emailRedirectUrl()),
           {{"email", email},
            {"create_user", true},
            {"code_challenge", codeChallenge},
            {"code_challenge_method", "s256"}},
           "");
}

BackendSession BackendClient::verifyOtp(const std::string& email, const std::string& code) {
  return sessionFrom(
      postAuth("/verify", {{"email", email}, {"token", code}, {"type", "email"}}, ""));
}

BackendSession BackendClient::exchangeCode(const std::string& authCode,
                                           const std::string& codeVerifier) {
  // The verifier must be the one whose challenge went out with the request for this e-mail.
  return sessionFrom(postAuth("/token?grant_type=pkce",
                              {{"auth_code", authCode}, {"code_verifier", codeVerifier}}, ""));
}

BackendSession BackendClient::refresh(const std::string& refreshToken) {
  return sessionFrom(
      postAuth("/token?grant_type=refresh_token", {{"refresh_token", refreshToken}}, ""));
}

void BackendClient::signOut(const std::string& accessToken) {
  postAuth("/logout?scope=global", nlohmann::json::object(), accessToken);
}

// Example: a space (0x20) becomes "%20" from its high nibble 2 and low nibble 0. Each byte is
// escaped on its own, so a two-byte UTF-8 character yields two escapes.
std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char raw : text) {
    const auto ch = static_cast<unsigned char>(raw);
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
        ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace quorvo::account
