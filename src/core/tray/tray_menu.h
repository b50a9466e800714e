#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tray/tray_labels.h"
#include "core/tray/tray_profiles.h"

namespace quorvo::tray {

// One menu line: a plain enabled text item, or a separator (id and text empty).
// A checkable item (a language profile) shows its mark in the place the desktop
// gives marks, so the texts of marked and unmarked items line up.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool separator = false;
  bool checkable = false;
  bool checked = false;

  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// What the page has told the tray: its texts and the language profiles.
struct TrayState {
  TrayLabels labels;
  std::vector<TrayProfileEntry> profiles;  // in the order sent
  std::optional<std::int64_t> activeId;
};

enum class TrayIcon { Idle, Processing, Success, Error };

// "idle", "processing", "success", "error".
std::string_view trayIconName(TrayIcon icon);

// How one reported status shows: the icon, the label of the status line and
// tooltip, and when it returns to idle by itself.
struct StatusLook {
  TrayIcon icon = TrayIcon::Idle;
  std::string label;
  std::optional<std::chrono::milliseconds> resetAfter;
};

// The menu that the tray starts with, before the page sends anything: fixed
// English texts, whose ask item reads "Ask".
TrayMenu firstTrayMenu();

// Profile items in one menu at most (the active profile comes on top of them).
inline constexpr std::size_t kMaxTrayProfiles = 20;

// The menu rebuilt from the state; the status line keeps `statusText`.
TrayMenu buildTrayMenu(const TrayState& state, const std::string& statusText);

// "EN · B1": the code upper-cased, a middle dot between blanks, the level.
std::string trayProfileText(const TrayProfileEntry& profile);

// The active profile's text, when `activeId` names one of the profiles.
std::optional<std::string> activeProfileText(const TrayState& state);

// Exact, case-sensitive: every text other than the three known ones is idle.
StatusLook statusLook(std::string_view status, const TrayLabels& labels);

// "Quorvo — Ready", with " (EN · B1)" when an active profile is known.
std::string trayTooltip(const std::string& statusLabel, const std::optional<std::string>& profile);

}  // namespace quorvo::tray
