/*
 * Builds the backend limits from their defaults; only a test build may replace the total and stall
 * times from one environment variable.
 */
#include "core/net/backend_limits.h"

#include <cstdlib>

namespace quorvo::net {

BackendLimits backendLimitsFromEnvironment() {
  BackendLimits limits;
#ifdef QUORVO_TEST_HOOKS
  const char* value = std::getenv("QUORVO_E2E_BACKEND_TIMEOUT_MS");
  if (value == nullptr || *value == '\0') return limits;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  if (end == nullptr || *end != '\0' || ms <= 0) return limits;
  limits.total = std::chrono::milliseconds(ms);
  limits.stall = std::chrono::milliseconds(ms);
  // A 500 ms override also caps the 10 s connect time at 500 ms.
  if (limits.connect > limits.total) limits.connect = limits.total;
#endif
  return limits;
}

}  // namespace quorvo::net
