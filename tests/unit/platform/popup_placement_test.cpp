/*
 * Checks where the popup is placed and which steps show and hide it, using a fake surface that
 * records each step, the position set and any error it was told to give.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/fake/fake_popup_surface.h"
#include "platform/ports/popup_placement.h"
#include "unit/tray/log_capture.h"

namespace quorvo::platform {
namespace {

// The popup goes to the monitor's top-right with a margin of 12 × scale: at scale 1.5 and width
// 600 the margin is 18, so x = 1920 − 600 − 18 = 1302 and y = 18. A missing width counts as 400 ×
// scale, so at scale 2 it is 800 and x = 3840 − 800 − 24 = 3016.
TEST(PopupPosition, TopRightCornerWithAScaledMargin) {
  struct Case {
    const char* name;
    MonitorInfo monitor;
    std::optional<std::uint32_t> width;
    PopupPosition expected;
  } cases[] = {
      {"1920x1080 at scale 1", {0, 0, 1920, 1080, 1.0}, 400, {1508, 12}},
      {"scale 1.5, width 600", {0, 0, 1920, 1080, 1.5}, 600, {1302, 18}},
      {"second monitor on the right", {1920, 0, 1920, 1080, 1.0}, 400, {3428, 12}},
      {"monitor above and left", {-2560, -1440, 2560, 1440, 2.0}, 800, {-824, -1416}},
      {"unreadable width counts 400 x scale", {0, 0, 3840, 2160, 2.0}, std::nullopt, {3016, 24}},
      {"margin truncates", {0, 0, 1920, 1080, 1.25}, 500, {1405, 15}},
      {"not-a-number scale gives no margin", {0, 0, 1920, 1080, std::nan("")}, 400, {1520, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(popupPosition(c.monitor, c.width), c.expected) << c.name;
}

TEST(ShowPopup, PlacesOnTheCurrentMonitorThenThePrimary) {
  fake::FakePopupSurface popup;
  popup.current = MonitorInfo{1920, 0, 1920, 1080, 1.0};
  popup.primary = MonitorInfo{0, 0, 1920, 1080, 1.0};
  ASSERT_EQ(showPopupWindow(popup), std::nullopt);
  EXPECT_EQ(popup.position, (PopupPosition{3428, 12}));
  EXPECT_EQ(popup.steps,
            (std::vector<std::string>{"non-activating", "move", "show", "keep-above"}));

  // With no current monitor the primary one is used: x = 0 + 1920 − 400 − 12 = 1508.
  popup.current.reset();
  ASSERT_EQ(showPopupWindow(popup), std::nullopt);
  EXPECT_EQ(popup.position, (PopupPosition{1508, 12}));
  EXPECT_TRUE(popup.visible);
}

TEST(ShowPopup, WithoutAMonitorItWarnsAndShowsWhereItIs) {
  auto logs = testing::LogCapture::install();
  fake::FakePopupSurface popup;
  ASSERT_EQ(showPopupWindow(popup), std::nullopt);
  EXPECT_FALSE(popup.position);
  EXPECT_TRUE(popup.visible);
  auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logs::Level::Warn);
  EXPECT_EQ(records[0].target, "app_lib::windows_popup");
  EXPECT_EQ(records[0].message,
            "[popup] no monitor resolved (current + primary both None); leaving popup at default "
            "position");
  logs::installSink(nullptr);
}

TEST(ShowPopup, Failures) {
  fake::FakePopupSurface popup;
  // A failure to realize the surface stops both show and hide before any step, so the popup never
  // becomes visible.
  popup.realizeError = "no surface";
  EXPECT_EQ(showPopupWindow(popup), "hwnd failed: no surface");
  EXPECT_EQ(hidePopupWindow(popup), "hwnd failed: no surface");
  EXPECT_FALSE(popup.visible);

  popup.realizeError.reset();
  // Keep-above is the last step, after show, so its failure is returned while the popup is already
  // visible; hiding still succeeds afterwards.
  popup.keepAboveError = "refused";
  EXPECT_EQ(showPopupWindow(popup), "SetWindowPos failed: refused");
  EXPECT_TRUE(popup.visible);  // already shown by then
  EXPECT_EQ(hidePopupWindow(popup), std::nullopt);
  EXPECT_FALSE(popup.visible);
}

}  // namespace
}  // namespace quorvo::platform
