/*
 * Turns failed authentication answers into AuthError values and maps a code and status onto the
 * dialog's failure names; the AuthError overload of classifyAuthError reads what
 * authErrorFromAnswer stored.
 */
#include "core/account/auth_errors.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "core/app/json_limits.h"

namespace quorvo::account {

AuthError authErrorFromAnswer(long status, std::string_view body) {
  std::optional<std::string> code;
  std::string message;
  // A body that does not parse to an object leaves the code unset, and the message falls back to
  // the status text.
  auto parsed = parseBoundedJson(body, kMaxAnswerDepth);
  if (parsed.is_object()) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = parsed.find(key);
      // Empty or non-string values count as missing, so a numeric code or an empty error_code
      // falls through to the next key.
      if (it != parsed.end() && it->is_string() && !it->get<std::string>().empty()) {
        return it->get<std::string>();
      }
      return std::nullopt;
    };
    code = text("error_code");
    if (!code) code = text("code");
    if (!code) code = text("error");
    for (const char* key : {"msg", "message", "error_description"}) {
      if (auto m = text(key)) {
        message = *m;
        break;
      }
    }
  }
  if (message.empty())
    message = "authentication request failed with status " + std::to_string(status);
  return AuthError(message, code, status);
}

std::string classifyAuthError(const std::optional<std::string>& code,
                              const std::optional<long>& status) {
  const std::string c = code.value_or("");
  auto matches = [&](const char* pattern) {
    return std::regex_search(c, std::regex(pattern, std::regex::icase));
  };
  // A 429 status wins over any code, while a 400 decides only when no earlier pattern matched; for
  // example, code otp_expired with status 400 gives expired-or-used.
  if (matches("rate.?limit|over_email_send_rate_limit") || status == 429) {
    return callback_error::kRateLimited;
  }
  if (matches("expired|already_used|otp_expired")) return callback_error::kExpiredOrUsed;
  if (matches("access_denied|provider_disabled|signup_disabled")) {
    return callback_error::kProviderDenied;
  }
  if (matches("invalid|otp") || status == 400) return callback_error::kInvalid;
  return callback_error::kExchangeFailed;
}

std::string classifyAuthError(const AuthError& error) {
  return classifyAuthError(error.code(), error.status());
}

}  // namespace quorvo::account
