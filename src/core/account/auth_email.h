#pragma once

#include <cstdint>
#include <string>

namespace quorvo::account {

// How long an address waits after a sent link or a rate-limit answer.
inline constexpr std::int64_t kPasswordlessCooldownMs = 60'000;

// The address trimmed and lower-cased (Unicode-aware).
std::string normalizeEmail(const std::string& email);

// A one-time code is 6 to 10 ASCII digits and nothing else; nothing is trimmed.
bool isOtpCode(const std::string& code);

// Whole seconds until `deadlineMs`, rounded up, never below 0.
std::int64_t secondsUntil(std::int64_t deadlineMs, std::int64_t nowMs);

// Minutes, a colon, then the seconds as two digits: 60 -> "1:00", 7 -> "0:07".
std::string formatCountdown(std::int64_t seconds);

}  // namespace quorvo::account
