/*
 * Tests the tray menu model: the fixed first menu, the menu rebuilt from labels, profiles and a
 * given status text, the profile section with its checked entry, the tooltip and the icon, label
 * and reset delay chosen for each status name. lines flattens a menu to one string per item, so a
 * whole menu compares in one assertion.
 */
#include <gtest/gtest.h>

#include "core/tray/tray_menu.h"

namespace quorvo::tray {
namespace {

// One line per item: "id=text", "id=[x] text" or "id=[ ] text" for a checkable
// one, or "--" for a separator.
std::vector<std::string> lines(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    // Items that are not checkable get no mark, so only profile items show a box.
    const std::string mark = !item.checkable ? "" : item.checked ? "[x] " : "[ ] ";
    out.push_back(item.separator ? "--" : item.id + "=" + mark + item.text);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(TrayMenu, FirstMenuHasFixedEnglishTexts) {
  // The first menu's navigation item reads Ask; once labels are applied it reads Chat.
  EXPECT_EQ(lines(firstTrayMenu()),
            (Lines{"status=Ready", "--", "ask=Ask", "practice=Practice", "history=History",
                   "settings=Settings", "--", "quit=Quit"}));
}

TEST(TrayMenu, RebuiltMenuUsesTheLabelsAndKeepsTheStatusText) {
  TrayState state;
  // The given status text is used as is for the first item instead of being taken from the labels.
  EXPECT_EQ(lines(buildTrayMenu(state, "Processing\u2026")),
            (Lines{"status=Processing\u2026", "--", "ask=Chat", "practice=Practice",
                   "history=History", "settings=Settings", "--", "quit=Quit"}));
}

TEST(TrayMenu, ProfileItems) {
  const std::vector<TrayProfileEntry> two{{1, "en", "B1"}, {2, "de", "A2"}};
  struct Case {
    const char* name;
    std::vector<TrayProfileEntry> profiles;
    std::optional<std::int64_t> active;
    Lines profileLines;  // between the two separators; empty: no second separator
    std::optional<std::string> tooltipProfile;
  } cases[] = {
      {"none", {}, std::nullopt, {}, std::nullopt},
      {"one, active", {{1, "en", "B1"}}, 1, {}, "EN \u00b7 B1"},
      {"two, second active",
       two,
       2,
       {"profile:1=[ ] EN \u00b7 B1", "profile:2=[x] DE \u00b7 A2"},
       "DE \u00b7 A2"},
      {"two, none active",
       two,
       std::nullopt,
       {"profile:1=[ ] EN \u00b7 B1", "profile:2=[ ] DE \u00b7 A2"},
       std::nullopt},
      {"two, unknown active",
       two,
       9,
       {"profile:1=[ ] EN \u00b7 B1", "profile:2=[ ] DE \u00b7 A2"},
       std::nullopt},
      {"region code, negative id",
       {{-4, "pt-br", "C1"}, {5, "en", "A1"}},
       -4,
       {"profile:-4=[x] PT-BR \u00b7 C1", "profile:5=[ ] EN \u00b7 A1"},
       "PT-BR \u00b7 C1"},
  };
  // A single profile gives no profile section, yet the tooltip still names it; an active id
  // missing from the list checks nothing and gives no tooltip text. Each entry shows the
  // upper-cased language code, a middle dot and the level, so pt-br and C1 give PT-BR · C1.
  for (const auto& c : cases) {
    TrayState state{TrayLabels{}, c.profiles, c.active};
    // Expected menu: the status line and separator, then the profile lines and a second separator
    // only when there are any, then the fixed tail.
    Lines expected{"status=Ready", "--"};
    if (!c.profileLines.empty()) {
      expected.insert(expected.end(), c.profileLines.begin(), c.profileLines.end());
      expected.push_back("--");
    }
    for (const char* tail : {"ask=Chat", "practice=Practice", "history=History",
                             "settings=Settings", "--", "quit=Quit"})
      expected.push_back(tail);
    EXPECT_EQ(lines(buildTrayMenu(state, "Ready")), expected) << c.name;
    EXPECT_EQ(activeProfileText(state), c.tooltipProfile) << c.name;
  }
}

TEST(TrayMenu, AnEndlessProfileListGivesABoundedMenuThatKeepsTheActiveOne) {
  TrayState state;
  // With 250000 profiles the menu keeps the first kMaxTrayProfiles and then adds the active one,
  // so there are kMaxTrayProfiles + 1 profile items.
  for (std::int64_t id = 1; id <= 250'000; ++id) state.profiles.push_back({id, "de", "B1"});
  state.activeId = 250'000;
  const auto menu = buildTrayMenu(state, "Ready");
  std::size_t items = 0;
  for (const auto& item : menu) items += item.id.rfind("profile:", 0) == 0;
  EXPECT_EQ(items, kMaxTrayProfiles + 1);
  // Index 2 is the first profile item, right after the status line and separator; it is unchecked
  // because the active id is the last one.
  EXPECT_EQ(menu[2].text, "DE \u00b7 B1");
  EXPECT_FALSE(menu[2].checked);
  // The added active entry follows the kept ones, at 2 + kMaxTrayProfiles.
  EXPECT_EQ(menu[2 + kMaxTrayProfiles].id, "profile:250000");
  EXPECT_EQ(menu[2 + kMaxTrayProfiles].text, "DE \u00b7 B1");
  EXPECT_TRUE(menu[2 + kMaxTrayProfiles].checked);
  EXPECT_EQ(activeProfileText(state), "DE \u00b7 B1");
}

TEST(TrayMenu, Tooltip) {
  EXPECT_EQ(trayTooltip("Ready", std::nullopt), "Quorvo \u2014 Ready");
  EXPECT_EQ(trayTooltip("Ready", "EN \u00b7 B1"), "Quorvo \u2014 Ready (EN \u00b7 B1)");
}

TEST(TrayMenu, StatusLooks) {
  TrayLabels l;
  struct Case {
    const char* status;
    TrayIcon icon;
    const char* label;
    std::optional<int> resetMs;
  } cases[] = {
      {"idle", TrayIcon::Idle, "Ready", std::nullopt},
      {"processing", TrayIcon::Processing, "Processing\u2026", std::nullopt},
      {"success", TrayIcon::Success, "Done", 2000},
      {"error", TrayIcon::Error, "Error", 3000},
      {"Idle", TrayIcon::Idle, "Ready", std::nullopt},
      {"SUCCESS", TrayIcon::Idle, "Ready", std::nullopt},
      {"", TrayIcon::Idle, "Ready", std::nullopt},
  };
  // Status names match only in lower case; anything else, including an empty name, looks idle with
  // no reset. Success resets after 2000 ms and error after 3000 ms.
  for (const auto& c : cases) {
    auto look = statusLook(c.status, l);
    EXPECT_EQ(look.icon, c.icon) << c.status;
    EXPECT_EQ(look.label, c.label) << c.status;
    std::optional<int> ms;
    if (look.resetAfter) ms = static_cast<int>(look.resetAfter->count());
    EXPECT_EQ(ms, c.resetMs) << c.status;
  }
}

}  // namespace
}  // namespace quorvo::tray
