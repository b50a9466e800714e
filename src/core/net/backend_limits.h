#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace quorvo::net {

// How long one request to the account backend may take and how much it may
// answer. A backend that stops answering, or answers without end, costs one
// failed request, never a sync or a sign-in that hangs until restart.
struct BackendLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{60'000};
  // Without a byte of the answer for this long, the request has failed.
  std::chrono::milliseconds stall{20'000};
  // One page of rows is far below this; a larger answer is refused unread.
  std::size_t maxBody = 32u * 1024 * 1024;
};

// The limits above; end-to-end tests shorten the times through
// QUORVO_E2E_BACKEND_TIMEOUT_MS (a whole request, and the longest silence),
// and nothing else sets it.
inline BackendLimits backendLimitsFromEnvironment() {
  BackendLimits limits;
  const char* value = std::getenv("QUORVO_E2E_BACKEND_TIMEOUT_MS");
  if (value == nullptr || *value == '\0') return limits;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  if (end == nullptr || *end != '\0' || ms <= 0) return limits;
  limits.total = std::chrono::milliseconds(ms);
  limits.stall = std::chrono::milliseconds(ms);
  if (limits.connect > limits.total) limits.connect = limits.total;
  return limits;
}

}  // namespace quorvo::net
