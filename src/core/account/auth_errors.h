#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvo::account {

// Why a sign-in did not finish, as the dialogs name it.
namespace callback_error {
inline constexpr const char* kExpiredOrUsed = "expired-or-used";
inline constexpr const char* kRateLimited = "rate-limited";
inline constexpr const char* kProviderDenied = "provider-denied";
inline constexpr const char* kInvalid = "invalid";
inline constexpr const char* kIncomplete = "incomplete";
inline constexpr const char* kExchangeFailed = "exchange-failed";
// The backend could not be reached: nothing was sent or checked, and a new
// e-mail would not help.
inline constexpr const char* kNetwork = "network";
}  // namespace callback_error

// A failure of an authentication step: the backend's error code text and HTTP
// status when it answered, neither for a local refusal or a lost connection.
class AuthError : public std::runtime_error {
 public:
  AuthError(std::string message, std::optional<std::string> code = std::nullopt,
            std::optional<long> status = std::nullopt)
      : std::runtime_error(std::move(message)), code_(std::move(code)), status_(status) {}

  const std::optional<std::string>& code() const { return code_; }
  const std::optional<long>& status() const { return status_; }

 private:
  std::optional<std::string> code_;
  std::optional<long> status_;
};

// Reads an error answer of the authentication interface. The body comes as
// {code: number, error_code, msg}, {code: text, message} or {error,
// error_description}; the code text is error_code, else a textual code, else error.
AuthError authErrorFromAnswer(long status, std::string_view body);

// The dialog's name for a failure; the first matching rule wins.
std::string classifyAuthError(const std::optional<std::string>& code,
                              const std::optional<long>& status);
std::string classifyAuthError(const AuthError& error);

}  // namespace quorvo::account
