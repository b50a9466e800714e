/*
 * Tests Tray against a fake view that records what it is told to show and a manual timer that
 * fires scheduled resets only when advanced. Each fixture test builds the tray first, then drives
 * it with setStatus, setLabels, updateProfiles and showNotice, and checks that the view and the
 * tray's snapshot agree. The tests cover timed returns to idle and the generation counter that
 * lets only the latest status's reset apply. They also cover failures from the view or timer, and
 * what a tray stores before its icon is built.
 */
#include <gtest/gtest.h>

#include "core/tray/tray.h"
#include "platform/fake/fake_tray.h"
#include "unit/tray/log_capture.h"

namespace quorvo::tray {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeTrayView;
using platform::fake::ManualTrayTimer;

class TrayStatusTest : public ::testing::Test {
 protected:
  // Logs are captured before the tray is built, so records written during build are kept; build
  // must succeed for the later checks to mean anything.
  void SetUp() override {
    logs_ = testing::LogCapture::install();
    tray_ = std::make_shared<Tray>(view_, timer_);
    ASSERT_EQ(tray_->build(), std::nullopt);
  }
  // Removing the sink keeps later tests from writing into this capture.
  void TearDown() override { logs::installSink(nullptr); }

  // What the desktop shows; the model must say the same.
  void expectShown(TrayIcon icon, const std::string& tooltip, const std::string& status) {
    EXPECT_EQ(view_->icon, icon);
    EXPECT_EQ(view_->tooltip, tooltip);
    EXPECT_EQ(view_->statusText, status);
    auto s = tray_->snapshot();
    EXPECT_EQ(s.icon, icon);
    EXPECT_EQ(s.tooltip, tooltip);
    EXPECT_EQ(s.statusText, status);
    // The first menu item is the status line, so it must carry the same text.
    EXPECT_EQ(s.menu.front().text, status);
  }

  std::shared_ptr<FakeTrayView> view_ = std::make_shared<FakeTrayView>();
  std::shared_ptr<ManualTrayTimer> timer_ = std::make_shared<ManualTrayTimer>();
  std::shared_ptr<testing::LogCapture> logs_;
  std::shared_ptr<Tray> tray_;
};

TEST_F(TrayStatusTest, StartsReadyWithTheFirstMenu) {
  expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready", "Ready");
  EXPECT_EQ(view_->menu, firstTrayMenu());
  EXPECT_TRUE(tray_->snapshot().built);
}

// Labels set before build are stored and used for the first status line; setting the same labels
// again afterwards keeps that line.
TEST(TrayStart, LabelsGivenBeforeTheIconMakeItsFirstStatusLineAndKeepIt) {
  auto view = std::make_shared<FakeTrayView>();
  auto tray = std::make_shared<Tray>(view, std::make_shared<ManualTrayTimer>());
  auto russian = std::get<TrayLabels>(readTrayLabelsText(
      R"(["Чат","Практика","История","Настройки","Выход","Готов","Обработка…","Готово","Ошибка"])"));
  ASSERT_EQ(tray->setLabels(russian), std::nullopt);
  ASSERT_EQ(tray->build(), std::nullopt);
  EXPECT_EQ(view->statusText, "Готов");
  EXPECT_EQ(view->tooltip, "Quorvo \u2014 Готов");
  EXPECT_EQ(view->menu.front().text, "Готов");
  // The page's first push of the same labels keeps it.
  ASSERT_EQ(tray->setLabels(russian), std::nullopt);
  EXPECT_EQ(tray->snapshot().statusText, "Готов");
  EXPECT_EQ(view->menu.front().text, "Готов");
}

TEST_F(TrayStatusTest, SuccessReturnsToReadyAfterTwoSeconds) {
  ASSERT_EQ(tray_->setStatus("success"), std::nullopt);
  expectShown(TrayIcon::Success, "Quorvo \u2014 Done", "Done");
  // One millisecond before the 2000 ms delay ends the success look is still shown; the reset fires
  // at exactly 2000 ms.
  timer_->advance(1999ms);
  expectShown(TrayIcon::Success, "Quorvo \u2014 Done", "Done");
  timer_->advance(1ms);
  expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready", "Ready");
  // The debug message names the status, and the arrow is part of the exact text.
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[tray] status \u2192 success"));
}

TEST_F(TrayStatusTest, ErrorReturnsAfterThreeSecondsUnlessANewerStatusCame) {
  ASSERT_EQ(tray_->setStatus("error"), std::nullopt);
  timer_->advance(2999ms);
  expectShown(TrayIcon::Error, "Quorvo \u2014 Error", "Error");
  timer_->advance(1ms);
  expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready", "Ready");

  ASSERT_EQ(tray_->setStatus("error"), std::nullopt);
  // A newer status 1000 ms into the error supersedes that error's pending reset, so processing is
  // still shown even 10 s later.
  timer_->advance(1000ms);
  ASSERT_EQ(tray_->setStatus("processing"), std::nullopt);
  timer_->advance(10s);
  expectShown(TrayIcon::Processing, "Quorvo \u2014 Processing\u2026", "Processing\u2026");
}

TEST_F(TrayStatusTest, TwoSuccessesKeepDoneUntilTwoSecondsAfterTheSecond) {
  tray_->setStatus("success");
  // The second success at 1500 ms restarts the delay: the first reset at 2000 ms has no effect,
  // and the return to ready comes at 3500 ms.
  timer_->advance(1500ms);
  tray_->setStatus("success");
  timer_->advance(1500ms);
  expectShown(TrayIcon::Success, "Quorvo \u2014 Done", "Done");
  timer_->advance(500ms);
  expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready", "Ready");
}

TEST_F(TrayStatusTest, UnknownStatusShowsAsIdleAndStartsNoReset) {
  for (const char* status : {"Idle", "SUCCESS", ""}) {
    ASSERT_EQ(tray_->setStatus(status), std::nullopt);
    expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready", "Ready");
  }
  // Unknown names schedule nothing, so no timer is left pending.
  EXPECT_EQ(timer_->pending(), 0u);
}

TEST_F(TrayStatusTest, TooltipCarriesTheActiveProfileAndTheLabels) {
  // The active profile, id 2, adds its text in parentheses to the tooltip.
  ASSERT_EQ(tray_->updateProfiles({{1, "en", "B1"}, {2, "de", "A2"}}, 2), std::nullopt);
  tray_->setStatus("processing");
  EXPECT_EQ(view_->tooltip, "Quorvo \u2014 Processing\u2026 (DE \u00b7 A2)");
  ASSERT_EQ(tray_->updateProfiles({{1, "en", "B1"}}, 1), std::nullopt);
  tray_->setStatus("idle");
  EXPECT_EQ(view_->tooltip, "Quorvo \u2014 Ready (EN \u00b7 B1)");

  auto russian = std::get<TrayLabels>(readTrayLabelsText(
      R"(["Чат","Практика","История","Настройки","Выход","Готов","Обработка…","Готово","Ошибка"])"));
  // Clearing the profiles drops the parenthesised part before the labels change.
  ASSERT_EQ(tray_->updateProfiles({}, std::nullopt), std::nullopt);
  ASSERT_EQ(tray_->setLabels(russian), std::nullopt);
  EXPECT_EQ(view_->tooltip, "Quorvo \u2014 Готов");
  // The status line speaks the new language at once, not from the next status on.
  EXPECT_EQ(view_->statusText, "Готов");
  EXPECT_EQ(view_->menu.front().text, "Готов");
  tray_->setStatus("success");
  expectShown(TrayIcon::Success, "Quorvo \u2014 Готово", "Готово");
  tray_->setStatus("processing");
  // Switching back to the default labels while processing retranslates the status line at once.
  ASSERT_EQ(tray_->setLabels(TrayLabels{}), std::nullopt);
  EXPECT_EQ(view_->statusText, "Processing\u2026");
  EXPECT_EQ(tray_->snapshot().statusText, "Processing\u2026");
}

TEST_F(TrayStatusTest, RebuildKeepsStatusTextAndIconAndResetsTheTooltip) {
  tray_->setStatus("processing");
  ASSERT_EQ(tray_->updateProfiles({{1, "en", "B1"}, {2, "de", "A2"}}, 1), std::nullopt);
  // The profile update rebuilds the tooltip with the ready label, while the icon and the status
  // line keep showing processing.
  expectShown(TrayIcon::Processing, "Quorvo \u2014 Ready (EN \u00b7 B1)", "Processing\u2026");
  // Eleven items: status, separator, two profiles, separator, four pages, separator and quit.
  ASSERT_EQ(view_->menu.size(), 11u);
  EXPECT_EQ(view_->menu[2].text, "EN \u00b7 B1");
  EXPECT_TRUE(view_->menu[2].checkable && view_->menu[2].checked);
  // The active id is logged as Some(1), or as None when there is none.
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[tray] update profiles: count=2 active_id=Some(1)"));
  tray_->updateProfiles({}, std::nullopt);
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[tray] update profiles: count=0 active_id=None"));
}

TEST_F(TrayStatusTest, ANoticeStaysOnTheStatusLineUntilTheNextFlowWhileTheGlyphReturns) {
  const std::string reason =
      "Detected English \u2014 not in your profiles (DE). Active: DE \u00b7 B1.";
  ASSERT_EQ(tray_->updateProfiles({{1, "de", "B1"}}, 1), std::nullopt);
  ASSERT_EQ(tray_->setStatus("processing"), std::nullopt);
  ASSERT_EQ(tray_->showNotice(reason), std::nullopt);
  // A notice shows the error icon and puts the reason on the status line and in the tooltip, with
  // the active profile appended.
  expectShown(TrayIcon::Error, "Quorvo \u2014 " + reason + " (DE \u00b7 B1)", reason);

  // The error glyph for as long as an error's; the reason stays readable.
  timer_->advance(2999ms);
  EXPECT_EQ(view_->icon, TrayIcon::Error);
  timer_->advance(1ms);
  // At 3000 ms the icon returns to idle, but the reason stays and no further reset is pending.
  expectShown(TrayIcon::Idle, "Quorvo \u2014 " + reason + " (DE \u00b7 B1)", reason);
  EXPECT_EQ(timer_->pending(), 0u);

  // Neither a profile update nor new labels take it away.
  ASSERT_EQ(tray_->updateProfiles({{1, "de", "B1"}, {2, "es", "A2"}}, 1), std::nullopt);
  ASSERT_EQ(tray_->setLabels(TrayLabels{}), std::nullopt);
  expectShown(TrayIcon::Idle, "Quorvo \u2014 " + reason + " (DE \u00b7 B1)", reason);

  // The next flow does.
  ASSERT_EQ(tray_->setStatus("processing"), std::nullopt);
  expectShown(TrayIcon::Processing, "Quorvo \u2014 Processing\u2026 (DE \u00b7 B1)",
              "Processing\u2026");
  ASSERT_EQ(tray_->setStatus("idle"), std::nullopt);
  ASSERT_EQ(tray_->updateProfiles({{1, "de", "B1"}}, 1), std::nullopt);
  // A rebuild after idle gives the ready tooltip, which shows that the notice is gone.
  expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready (DE \u00b7 B1)", "Ready");
}

TEST_F(TrayStatusTest, ANewerStatusBeforeTheGlyphReturnsKeepsItsOwnLook) {
  ASSERT_EQ(tray_->showNotice("No API key configured. Set it in Settings."), std::nullopt);
  // Processing set after the notice supersedes the notice's reset, so it is still shown at 3000
  // ms.
  ASSERT_EQ(tray_->setStatus("processing"), std::nullopt);
  timer_->advance(3000ms);
  expectShown(TrayIcon::Processing, "Quorvo \u2014 Processing\u2026", "Processing\u2026");
}

TEST_F(TrayStatusTest, FirstLabelsTurnAskIntoChat) {
  // With no profiles, index 2 is the first page item; the first menu says Ask until labels arrive.
  EXPECT_EQ(view_->menu[2].text, "Ask");
  ASSERT_EQ(tray_->setLabels(TrayLabels{}), std::nullopt);
  EXPECT_EQ(view_->menu[2].text, "Chat");
}

TEST_F(TrayStatusTest, AFailedStatusLeavesTheCounterSoAnEarlierResetStillApplies) {
  tray_->setStatus("success");
  const auto generation = tray_->snapshot().generation;
  view_->failOn("setTooltip", "tooltip refused");
  // The failed setStatus returns the view's error and leaves the generation unchanged, so the
  // reset scheduled by the earlier success still matches and fires at 2000 ms.
  EXPECT_EQ(tray_->setStatus("processing"), "tooltip refused");
  EXPECT_EQ(tray_->snapshot().generation, generation);
  view_->clearFailures();
  timer_->advance(2000ms);
  expectShown(TrayIcon::Idle, "Quorvo \u2014 Ready", "Ready");
}

TEST_F(TrayStatusTest, AFailedResetIsLoggedAndTheStatusStays) {
  tray_->setStatus("error");
  view_->failOn("setIcon", "icon refused");
  timer_->advance(3000ms);
  // A reset that the view refuses is logged as a warning, and the error status line remains.
  EXPECT_TRUE(logs_->has(logs::Level::Warn, "[tray] failed to reset status to idle: icon refused"));
  EXPECT_EQ(view_->statusText, "Error");
}

TEST_F(TrayStatusTest, AResetThatCannotBeScheduledIsLoggedNotFatal) {
  // When the timer refuses to schedule, setStatus still succeeds; the only trace is a warning log.
  timer_->refuse = true;
  EXPECT_EQ(tray_->setStatus("success"), std::nullopt);
  expectShown(TrayIcon::Success, "Quorvo \u2014 Done", "Done");
  bool warned = false;
  for (const auto& r : logs_->records()) warned |= r.level == logs::Level::Warn;
  EXPECT_TRUE(warned);
}

TEST_F(TrayStatusTest, AFailedMenuLeavesThePreviousMenuButKeepsTheLabels) {
  view_->failOn("setMenu", "menu refused");
  TrayLabels labels;
  labels.chat = "Talk";
  // The view's menu refusal is returned and the first menu stays shown, yet the stored labels
  // already hold the new text.
  EXPECT_EQ(tray_->setLabels(labels), "menu refused");
  EXPECT_EQ(view_->menu, firstTrayMenu());
  EXPECT_EQ(tray_->snapshot().state.labels.chat, "Talk");
}

TEST(TrayWithoutIcon, StatusDoesNothingAndRebuildStoresTheState) {
  auto view = std::make_shared<FakeTrayView>();
  auto timer = std::make_shared<ManualTrayTimer>();
  auto tray = std::make_shared<Tray>(view, timer);
  // Before build, setStatus returns no error but changes nothing: the generation stays 0 and
  // nothing is scheduled.
  EXPECT_EQ(tray->setStatus("success"), std::nullopt);
  EXPECT_EQ(tray->snapshot().generation, 0u);
  EXPECT_EQ(timer->pending(), 0u);
  EXPECT_EQ(tray->updateProfiles({{1, "en", "B1"}, {2, "de", "A2"}}, 2), std::nullopt);
  // Before build, updateProfiles makes no view calls, yet the snapshot's menu is rebuilt to eleven
  // items.
  EXPECT_TRUE(view->calls.empty());
  EXPECT_EQ(tray->snapshot().menu.size(), 11u);
}

TEST(TrayBuild, AFailingIconFailsTheBuild) {
  auto view = std::make_shared<FakeTrayView>();
  view->failOn("create", "no icon");
  auto tray = std::make_shared<Tray>(view, std::make_shared<ManualTrayTimer>());
  // build returns the create failure's message, and the tray stays unbuilt.
  EXPECT_EQ(tray->build(), "no icon");
  EXPECT_FALSE(tray->snapshot().built);
}

}  // namespace
}  // namespace quorvo::tray
