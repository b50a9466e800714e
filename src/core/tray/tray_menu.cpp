/*
 * Builds the tray's menu items, icon names, status looks and tooltip text from what the page
 * reports; nothing here touches the desktop. firstTrayMenu gives the fixed menu used before any
 * state arrives. buildTrayMenu replaces it with the page's labels and, when there are at least two
 * profiles, adds a checkable item per profile whose id "profile:<id>" is what the menu-action
 * reader parses back. statusLook turns a reported status word into an icon, a label and an
 * optional delay before returning to idle, and trayTooltip joins that label with
 * activeProfileText.
 */
#include "core/tray/tray_menu.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvo::tray {

namespace {
TrayMenuItem item(std::string id, std::string text) {
  return {std::move(id), std::move(text)};
}
TrayMenuItem separator() {
  return {{}, {}, true};
}

// Upper-cases in the root locale, so the result does not depend on the process locale: "en" gives
// "EN".
std::string upper(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}
}  // namespace

std::string_view trayIconName(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::Idle:
      return "idle";
    case TrayIcon::Processing:
      return "processing";
    case TrayIcon::Success:
      return "success";
    case TrayIcon::Error:
      return "error";
  }
  // Reached only for a value outside the four enumerators, which then reads as idle.
  return "idle";
}

TrayMenu firstTrayMenu() {
  return {item("status", "Ready"),
          separator(),
          item("ask", "Ask"),
          item("practice", "Practice"),
          item("history", "History"),
          item("settings", "Settings"),
          separator(),
          item("quit", "Quit")};
}

TrayMenu buildTrayMenu(const TrayState& state, const std::string& statusText) {
  TrayMenu menu{item("status", statusText), separator()};
  // A single profile gets no items and no extra separator, since there is nothing to switch to.
  if (state.profiles.size() >= 2) {
    // A learner has a profile per learned language, a handful; a list far
    // longer than that (a backend that sent rows without end) must not turn
    // into a menu that takes the main thread minutes to build. The active
    // profile stays in it.
    const std::size_t shown = std::min(state.profiles.size(), kMaxTrayProfiles);
    bool activeShown = false;
    // Marks the entry checked when its id equals activeId, and records that the active profile
    // made it into the menu.
    auto add = [&](const TrayProfileEntry& profile) {
      const bool active = state.activeId && *state.activeId == profile.id;
      activeShown = activeShown || active;
      auto entry = item("profile:" + std::to_string(profile.id), trayProfileText(profile));
      entry.checkable = true;
      entry.checked = active;
      menu.push_back(std::move(entry));
    };
    for (std::size_t i = 0; i < shown; ++i) add(state.profiles[i]);
    // With 25 profiles and the active one 23rd, the first 20 are listed and this adds the 23rd as
    // the 21st item; an activeId that matches no profile adds nothing.
    if (!activeShown && state.activeId)
      for (std::size_t i = shown; i < state.profiles.size(); ++i)
        if (state.profiles[i].id == *state.activeId) {
          add(state.profiles[i]);
          break;
        }
    menu.push_back(separator());
  }
  const TrayLabels& l = state.labels;
  menu.push_back(item("ask", l.chat));
  menu.push_back(item("practice", l.practice));
  menu.push_back(item("history", l.history));
  menu.push_back(item("settings", l.settings));
  menu.push_back(separator());
  menu.push_back(item("quit", l.quit));
  return menu;
}

std::string trayProfileText(const TrayProfileEntry& profile) {
  return upper(profile.langCode) + " \u00b7 " + profile.level;
}

std::optional<std::string> activeProfileText(const TrayState& state) {
  if (!state.activeId) return std::nullopt;
  for (const auto& profile : state.profiles) {
    if (profile.id == *state.activeId) return trayProfileText(profile);
  }
  return std::nullopt;
}

StatusLook statusLook(std::string_view status, const TrayLabels& labels) {
  using std::chrono::milliseconds;
  // Success goes back to idle after 2000 ms and error after 3000 ms; processing and the ready
  // state stay until the next status arrives.
  if (status == "processing") return {TrayIcon::Processing, labels.statusProcessing, std::nullopt};
  if (status == "success") return {TrayIcon::Success, labels.statusDone, milliseconds(2000)};
  if (status == "error") return {TrayIcon::Error, labels.statusError, milliseconds(3000)};
  return {TrayIcon::Idle, labels.statusReady, std::nullopt};
}

std::string trayTooltip(const std::string& statusLabel, const std::optional<std::string>& profile) {
  std::string text = "Quorvo \u2014 " + statusLabel;
  if (profile) text += " (" + *profile + ")";
  return text;
}

}  // namespace quorvo::tray
