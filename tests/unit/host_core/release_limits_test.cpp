#include <gtest/gtest.h>

#include <cstdlib>

#include "core/net/backend_limits.h"

namespace quorvo::net {
namespace {

using namespace std::chrono_literals;

// The end-to-end tests' time-out variable changes nothing in a build without
// the tests: a setting in the user's environment cannot loosen or tighten the
// limits of the program as shipped.
TEST(ReleaseBackendLimits, TheTestTimeOutVariableIsIgnored) {
  ::setenv("QUORVO_E2E_BACKEND_TIMEOUT_MS", "50", 1);
  const auto limits = backendLimitsFromEnvironment();
  ::unsetenv("QUORVO_E2E_BACKEND_TIMEOUT_MS");
  EXPECT_EQ(limits.total, 60s);
  EXPECT_EQ(limits.stall, 20s);
  EXPECT_EQ(limits.connect, 10s);
}

}  // namespace
}  // namespace quorvo::net
