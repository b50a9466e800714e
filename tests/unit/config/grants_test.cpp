#include <gtest/gtest.h>

#include "config/grants.h"

namespace quorvo::config {
namespace {

TEST(Grants, EachWindowGetsWhatItCalls) {
  struct Case {
    const char* label;
    const char* command;
    bool granted;
  } cases[] = {
      // What every page calls.
      {"main", "plugin:log|log", true},
      {"logs", "plugin:log|log", true},
      {"popup", "plugin:log|log", true},
      {"popup", "plugin:event|emit", true},
      {"logs", "plugin:clipboard-manager|write_text", true},
      // Only the main window opens links, updates, restarts and shows windows.
      {"main", "plugin:opener|open_url", true},
      {"popup", "plugin:opener|open_url", false},
      {"logs", "plugin:opener|open_url", false},
      // Updates go through the program's own commands, not the shell's updater.
      {"main", "plugin:updater|install", false},
      {"main", "update_apply", true},
      {"popup", "update_apply", false},
      {"logs", "logs_tail", true},
      {"popup", "logs_tail", false},
      {"popup", "plugin:updater|install", false},
      {"popup", "plugin:process|restart", false},
      {"popup", "plugin:window|show", false},
      {"popup", "plugin:global-shortcut|register", false},
      {"popup", "plugin:deep-link|get_current", false},
      // Never granted to anyone.
      {"main", "plugin:window|hide", false},
      {"main", "plugin:window|close", false},
      {"main", "plugin:clipboard-manager|read_image", false},
      {"main", "plugin:http|fetch", false},
      {"main", "plugin:tray|new", false},
      // An unknown window has no plugin grant.
      {"other", "plugin:log|log", false},
      // The program's own commands: "main" runs the application and calls them, all
      // but the key's reader, which only the core uses.
      {"main", "get_api_key", false},
      {"main", "save_api_key", true},
      {"main", "api_key_status", true},
      {"main", "api_key_remove", true},
      {"popup", "api_key_status", false},
      {"logs", "api_key_remove", false},
      {"main", "settings_set", true},
      {"main", "profiles_add", true},
      {"main", "read_logs", true},
      {"main", "hide_popup", true},
      // The key, the settings and the profiles are "main" only.
      {"popup", "get_api_key", false},
      {"logs", "get_api_key", false},
      {"popup", "save_api_key", false},
      {"logs", "save_api_key", false},
      {"popup", "settings_set", false},
      {"logs", "settings_set", false},
      {"popup", "profiles_add", false},
      {"popup", "interface_language_set", false},
      {"popup", "set_tray_status", false},
      // The popup's cards, and the log for the logs window.
      {"popup", "hide_popup", true},
      {"popup", "corrections_mark_suggestion_selected", true},
      {"popup", "learning_save_unit", true},
      {"popup", "lookup_practice_candidates", true},
      {"logs", "lookup_practice_candidates", false},
      {"popup", "read_logs", false},
      {"logs", "read_logs", true},
      {"logs", "hide_popup", false},
      {"popup", "store_get", true},
      {"logs", "store_get", true},
      // An own command that no window lists (one added later) is "main" only.
      {"main", "simulate_copy", true},
      {"popup", "simulate_copy", false},
      {"logs", "cmd_clipboard_save", false},
      {"other", "store_get", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCommandGranted(c.label, c.command), c.granted) << c.label << " " << c.command;
  }
}

TEST(Grants, MainMayCallWhateverAnotherWindowMay) {
  for (const auto& [label, commands] : commandGrants()) {
    for (const auto& command : commands) EXPECT_TRUE(isCommandGranted("main", command)) << command;
  }
}

TEST(Grants, RefusalNamesTheCommandAndWindow) {
  EXPECT_EQ(refusedCommandText("popup", "plugin:opener|open_url"),
            "plugin:opener|open_url not allowed on window popup");
  EXPECT_EQ(refusedCommandText("popup", "get_api_key"), "get_api_key not allowed on window popup");
}

TEST(Grants, EachWindowSeesOnlyTheStoresItsPageShows) {
  struct Case {
    const char* label;
    const char* store;
    StoreView view;
  } cases[] = {
      {"main", "authStore", StoreView::Whole},
      {"main", "chatThreadStore", StoreView::Whole},
      {"main", "profileStore", StoreView::Whole},
      {"main", "updaterStore", StoreView::Whole},
      // The other windows draw with the settings and the interface language.
      {"popup", "settings", StoreView::Whole},
      {"logs", "interfaceLanguageState", StoreView::Whole},
      // The account reads as signed out there; the chat and the rest not at all.
      {"popup", "authStore", StoreView::Initial},
      {"logs", "authStore", StoreView::Initial},
      {"popup", "chatThreadStore", StoreView::Refused},
      {"logs", "chatThreadStore", StoreView::Refused},
      {"popup", "creditsStore", StoreView::Refused},
      {"logs", "syncStore", StoreView::Refused},
      {"popup", "profileStore", StoreView::Refused},
      {"logs", "accountWipe", StoreView::Refused},
      {"other", "authStore", StoreView::Initial},
      {"other", "practiceSession", StoreView::Refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storeView(c.label, c.store), c.view) << c.label << " " << c.store;
  }
  EXPECT_EQ(refusedStoreText("popup", "chatThreadStore"),
            "store chatThreadStore not available on window popup");
}

TEST(Grants, PagesEmitOnlyThePageEvents) {
  struct Case {
    const char* event;
    bool testSession;
    bool allowed;
  } cases[] = {
      {"popup-hidden", false, true},
      {"lookup-discuss", false, true},
      {"ask-result", false, true},
      {"navigate", false, true},
      {"theme-changed", false, true},
      // The native side's own names cannot be forged by a page: an account
      // change with a huge epoch would make the popup drop every look-up.
      {"chat-account-reset", false, false},
      {"lookup-result", false, false},
      {"interface-language-changed", false, false},
      {"deep-link://new-url", false, false},
      {"store-changed", false, false},
      {"log://log", false, false},
      {"tray-switch-profile", false, false},
      {"keepalive-ping", false, false},
      {"correction-result", false, false},
      {"popup-shown", false, false},
      {"", false, false},
      // Test events only in a test session.
      {"e2e-ping", false, false},
      {"e2e-ping", true, true},
      {"store-changed", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEventEmittableByPage(c.event, c.testSession), c.allowed)
        << c.event << " " << c.testSession;
  }
  EXPECT_EQ(refusedEventText("popup", "store-changed"),
            "event store-changed not allowed on window popup");
}

// Events reach the windows that listen for them and may see what they carry.
TEST(Grants, EventsReachOnlyTheirWindows) {
  struct Case {
    const char* event;
    bool main, logs, popup;
  } cases[] = {
      // The log's records: where the log may be read ("read_logs").
      {"log://log", true, true, false},
      // A sign-in link carries its code.
      {"deep-link://new-url", true, false, false},
      {"correction-result", true, false, true},
      {"lookup-result", false, false, true},
      {"chat-account-reset", true, false, true},
      {"popup-shown", true, false, true},
      {"popup-hidden", true, false, true},
      {"navigate", true, false, false},
      {"tray-switch-profile", true, false, false},
      {"ask-result", true, false, false},
      {"lookup-discuss", true, false, false},
      // What every page follows.
      {"theme-changed", true, true, true},
      {"interface-language-changed", true, true, true},
      {"keepalive-ping", true, true, true},
      {"store-changed", true, true, true},
      {"e2e-ping", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(isEventDeliveredTo("main", c.event), c.main);
    EXPECT_EQ(isEventDeliveredTo("logs", c.event), c.logs);
    EXPECT_EQ(isEventDeliveredTo("popup", c.event), c.popup);
  }
  // A window that may not read the log gets none of its records either.
  for (const char* window : {"main", "logs", "popup"})
    EXPECT_EQ(isEventDeliveredTo(window, "log://log"), isCommandGranted(window, "read_logs"));
}

}  // namespace
}  // namespace quorvo::config
