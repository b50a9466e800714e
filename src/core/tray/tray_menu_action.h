#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvo::tray {

// What choosing a menu item asks for.
struct TrayMenuAction {
  enum class Kind { None, Navigate, SwitchProfile, OpenLogs, Quit };
  Kind kind = Kind::None;
  std::string page;            // Navigate: "ask", "practice", "history" or "settings"
  std::int64_t profileId = 0;  // SwitchProfile
};

// The part after "profile:": an optional sign and one or more decimal digits,
// nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseProfileItemId(std::string_view rest);

// The action of a menu item id; unknown ids and unreadable profile ids do nothing.
TrayMenuAction trayMenuAction(std::string_view id);

}  // namespace quorvo::tray
