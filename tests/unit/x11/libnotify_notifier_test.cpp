#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/linux/libnotify_notifier.h"

namespace quorvo::platform {
namespace {

TEST(LibnotifyNotifierTest, ANotificationThatCannotBeShownThrowsTheReason) {
  // A session bus that is not there: the desktop's server cannot be reached.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvo-test-bus", 1);
  LibnotifyNotifier notifier;
  try {
    notifier.notify("Quorvo", "Text corrected");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

}  // namespace
}  // namespace quorvo::platform
