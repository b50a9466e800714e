/*
 * Tests how a tray menu item id maps to an action: navigating to a page, opening logs, quitting,
 * or switching to the profile whose id follows the profile: prefix.
 */
#include <gtest/gtest.h>

#include "core/tray/tray_menu_action.h"

namespace quorvo::tray {
namespace {

// The id text must be at most one sign followed only by digits, within signed 64-bit range;
// whitespace, a bare sign, an exponent, or a value one past either limit gives no id.
TEST(TrayMenuAction, ProfileIdParsing) {
  struct Case {
    const char* rest;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-3", -3},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7a", std::nullopt},
      {"+-7", std::nullopt},
      {"--7", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProfileItemId(c.rest), c.id) << '"' << c.rest << '"';
}

TEST(TrayMenuAction, ItemIds) {
  using Kind = TrayMenuAction::Kind;
  struct Case {
    const char* id;
    Kind kind;
    std::string page;
    std::int64_t profile;
  } cases[] = {
      {"ask", Kind::Navigate, "ask", 0},
      {"practice", Kind::Navigate, "practice", 0},
      {"history", Kind::Navigate, "history", 0},
      {"settings", Kind::Navigate, "settings", 0},
      {"status", Kind::OpenLogs, "", 0},
      {"quit", Kind::Quit, "", 0},
      {"profile:+7", Kind::SwitchProfile, "", 7},
      {"profile:", Kind::None, "", 0},
      {"profile: 7", Kind::None, "", 0},
      {"History", Kind::None, "", 0},
      {"chat", Kind::None, "", 0},
  };
  // Matching is exact and case-sensitive; an unknown id, or a profile: id whose number fails to
  // parse, gives Kind::None with an empty page and profile 0.
  for (const auto& c : cases) {
    auto action = trayMenuAction(c.id);
    EXPECT_EQ(action.kind, c.kind) << c.id;
    EXPECT_EQ(action.page, c.page) << c.id;
    EXPECT_EQ(action.profileId, c.profile) << c.id;
  }
}

}  // namespace
}  // namespace quorvo::tray
