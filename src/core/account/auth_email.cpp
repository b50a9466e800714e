/*
 * Helpers for the passwordless sign-in form: the address key that the cooldown is kept under, the
 * one-time code check, and the countdown shown until a retry is allowed.
 */
#include "core/account/auth_email.h"

#include <memory>

#include <glib.h>

namespace quorvo::account {

std::string normalizeEmail(const std::string& email) {
  const char* begin = email.data();
  const char* end = begin + email.size();
  while (begin < end && g_ascii_isspace(*begin)) ++begin;
  while (end > begin && g_ascii_isspace(*(end - 1))) --end;
  std::string trimmed(begin, end);
  // Text that is not valid UTF-8 falls back to ASCII-only lower-casing, which leaves every other
  // byte as it is.
  if (!g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr)) {
    std::string lowered = trimmed;
    for (auto& ch : lowered) ch = g_ascii_tolower(ch);
    return lowered;
  }
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(trimmed.data(), static_cast<gssize>(trimmed.size())), g_free);
  return lowered.get();
}

bool isOtpCode(const std::string& code) {
  if (code.size() < 6 || code.size() > 10) return false;
  for (char ch : code) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

std::int64_t secondsUntil(std::int64_t deadlineMs, std::int64_t nowMs) {
  const std::int64_t left = deadlineMs - nowMs;
  if (left <= 0) return 0;
  // Rounds up: 1001 ms left gives 2 seconds, and 1000 ms gives 1.
  return (left + 999) / 1000;
}

std::string formatCountdown(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // For example, 125 seconds gives minutes 2 and rest 5, shown as "2:05".
  const std::int64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

}  // namespace quorvo::account
