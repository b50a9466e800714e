/*
 * Turns a chosen tray item's id back into an action. The fixed ids map to navigation, logs or
 * quit, and "profile:<number>" ids, as buildTrayMenu writes them, map to a profile switch.
 */
#include "core/tray/tray_menu_action.h"

#include <charconv>

namespace quorvo::tray {

std::optional<std::int64_t> parseProfileItemId(std::string_view rest) {
  std::string_view digits = rest;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  std::string_view number = negative ? rest : digits;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A digit run beyond the signed 64-bit range, such as 9223372036854775808, fails here.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

TrayMenuAction trayMenuAction(std::string_view id) {
  using Kind = TrayMenuAction::Kind;
  constexpr std::string_view kProfile = "profile:";
  if (id.starts_with(kProfile)) {
    auto number = parseProfileItemId(id.substr(kProfile.size()));
    // "profile:" with an unreadable rest, such as "profile:x" or "profile:+", does nothing.
    if (!number) return {};
    return {Kind::SwitchProfile, {}, *number};
  }
  if (id == "ask" || id == "practice" || id == "history" || id == "settings") {
    return {Kind::Navigate, std::string(id), 0};
  }
  if (id == "status") return {Kind::OpenLogs, {}, 0};
  if (id == "quit") return {Kind::Quit, {}, 0};
  return {};
}

}  // namespace quorvo::tray
