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
      {"main", "plugin:updater|install", true},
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
      // The program's own commands need no grant.
      {"popup", "set_tray_status", true},
      {"logs", "read_logs", true},
      {"popup", "settings_set", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCommandGranted(c.label, c.command), c.granted) << c.label << " " << c.command;
  }
}

TEST(Grants, ThePopupHasTheLeast) {
  const auto& grants = commandGrants();
  const auto& popup = grants.at("popup");
  for (const auto& [label, commands] : grants) {
    for (const auto& command : popup) EXPECT_TRUE(commands.contains(command)) << label << command;
  }
  EXPECT_LT(popup.size(), grants.at("logs").size());
  EXPECT_LT(grants.at("logs").size(), grants.at("main").size());
}

TEST(Grants, RefusalNamesTheCommandAndWindow) {
  EXPECT_EQ(refusedCommandText("popup", "plugin:opener|open_url"),
            "plugin:opener|open_url not allowed on window popup");
}

}  // namespace
}  // namespace quorvo::config
