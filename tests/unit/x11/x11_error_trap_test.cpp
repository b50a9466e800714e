#include <gtest/gtest.h>

// After gtest: Xlib defines names such as None that gtest uses.
#include <X11/Xlib.h>

#include "platform/linux/x11_error_trap.h"
#include "unit/x11/x_session.h"

namespace quorvo::platform {
namespace {

using testing::XvfbServer;

class X11ErrorTrapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XvfbServer::start(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    registerOwnX11Connection(display_);
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    unregisterOwnX11Connection(display_);
    XCloseDisplay(display_);
  }

  // A request the server refuses (BadWindow): the window was never made.
  void refusedRequest() { XMapWindow(display_, XAllocID(display_)); }
  // A request with a reply: everything sent before it has answered once it returns.
  void answeredRequest() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
  }

  static inline std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
};

TEST_F(X11ErrorTrapTest, CollectsTheErrorsOfItsOwnRequestsOnly) {
  struct Case {
    const char* name;
    bool refusedBefore;
    bool answeredBefore;
    bool refusedInside;
    bool answeredInside;
    int error;
  };
  const Case cases[] = {
      {"nothing refused", false, true, false, true, 0},
      {"refused before, still unanswered", true, false, false, false, 0},
      {"refused before, answered", true, true, false, true, 0},
      {"refused inside", false, true, true, false, BadWindow},
      {"refused inside, then answered inside", false, false, true, true, BadWindow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusedBefore) refusedRequest();
    if (c.answeredBefore) answeredRequest();
    X11ErrorTrap trap(display_);
    if (c.refusedInside) refusedRequest();
    if (c.answeredInside) answeredRequest();
    EXPECT_EQ(trap.sync(), c.error);
  }
}

// A trap set inside another (a helper that traps its own requests) neither resets the
// outer one nor hides its errors from it.
TEST_F(X11ErrorTrapTest, NestedTrapsKeepTheOuterOnesErrors) {
  struct Case {
    const char* name;
    bool refusedOuter;
    bool refusedInner;
    int inner;
    int outer;
  };
  const Case cases[] = {
      {"refused before the inner trap", true, false, 0, BadWindow},
      {"refused inside the inner trap", false, true, BadWindow, BadWindow},
      {"nothing refused", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11ErrorTrap outer(display_);
    if (c.refusedOuter) refusedRequest();
    {
      X11ErrorTrap inner(display_);
      if (c.refusedInner) refusedRequest();
      EXPECT_EQ(inner.sync(), c.inner);
    }
    answeredRequest();
    EXPECT_EQ(outer.sync(), c.outer);
  }
}

TEST_F(X11ErrorTrapTest, AsksNothingMoreWhenEveryRequestHasAnswered) {
  answeredRequest();
  const unsigned long next = NextRequest(display_);
  {
    X11ErrorTrap trap(display_);
    EXPECT_EQ(trap.sync(), 0);
  }
  EXPECT_EQ(NextRequest(display_), next) << "no sync request went out";
}

}  // namespace
}  // namespace quorvo::platform
