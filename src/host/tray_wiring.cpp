/*
 * Wires the tray. It builds the tray model over an AppIndicator view and a GLib timer, and
 * registers the commands the pages use to set its status, labels and profile list. Chosen menu
 * items become navigation, profile switches, opening the logs window or quitting. Menu clicks from
 * the view and from the test bridge both go through on_tray_menu_event, and warnings are logged
 * rather than returned. installTray reads the frame's language, so it runs after the frame; setup
 * builds the icon later.
 */
#include "host/tray_wiring.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "core/i18n/translator.h"
#include "core/logs/log.h"
#include "core/tray/tray.h"
#include "core/tray/tray_menu_action.h"
#include "host/credential_commands.h"
#include "host/desktop_wiring.h"
#include "host/frame_wiring.h"
#include "host/host_events.h"
#include "host/popup_commands.h"
#include "host/windows.h"
#include "platform/linux/appindicator_tray_view.h"
#include "platform/linux/glib_tray_timer.h"
#include "platform/linux/tray_host_check.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
constexpr const char* kTarget = "app_lib";

// Checks the labels argument before the handler runs: the parse's error text becomes the
// rejection, and a successful parse passes. The handler then parses the same value again and takes
// the TrayLabels alternative directly, relying on this check having accepted it.
commands::ArgReader labelsReader() {
  return [](const json& v) -> std::optional<std::string> {
    auto read = tray::readTrayLabels(v);
    if (auto* mismatch = std::get_if<std::string>(&read)) return *mismatch;
    return std::nullopt;
  };
}

// The same check for the profile list; its handler takes alternative 0 of the parse.
commands::ArgReader profilesReader() {
  return [](const json& v) -> std::optional<std::string> {
    auto read = tray::readTrayProfiles(v);
    if (auto* mismatch = std::get_if<std::string>(&read)) return *mismatch;
    return std::nullopt;
  };
}

// No error text means success with no value; any text becomes the command's failure message.
CommandResult answer(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

// Focus is tried even when show failed, and each miss is only logged, so a missing window never
// stops the caller.
void showAndFocus(Host& host, const std::string& label, const std::string& what) {
  if (!host.windows->show(label)) {
    logs::warn(kTarget, "[tray] failed to show " + what + " window: window not found");
  }
  if (!host.windows->focus(label)) {
    logs::warn(kTarget, "[tray] failed to focus " + what + " window: window not found");
  }
}

// Serializes the tray model for the test bridge. A separator becomes just {"separator": true},
// other items carry id and text, and "checked" appears only on checkable items.
json snapshotJson(const tray::TraySnapshot& s) {
  json menu = json::array();
  for (const auto& item : s.menu) {
    json entry =
        item.separator ? json{{"separator", true}} : json{{"id", item.id}, {"text", item.text}};
    if (item.checkable) entry["checked"] = item.checked;
    menu.push_back(std::move(entry));
  }
  return {{"built", s.built},     {"icon", std::string(tray::trayIconName(s.icon))},
          {"tooltip", s.tooltip}, {"statusText", s.statusText},
          {"menu", menu},         {"generation", s.generation}};
}

// End-to-end sessions have no tray host to click in: with QUORVO_E2E_TRAY set the
// test reads the tray's model and chooses menu items through the bridge.
// "xembed" tells what an XEmbed tray shows of the icon, when the indicator fell back to one.
void registerTestCommands(Host& host, std::shared_ptr<platform::AppIndicatorTrayView> view) {
  const char* enabled = std::getenv("QUORVO_E2E_TRAY");
  // An empty value counts as unset, so these commands exist only when the variable holds some
  // text.
  if (!enabled || !*enabled) return;
  host.commands.add(CommandSpec{
      "e2e_tray_state", {}, [&host, view](const json&, const auto&, commands::Reply reply) {
        json state = snapshotJson(host.tray->snapshot());
        if (auto icon = view->embeddedIcon()) {
          state["xembed"] = {{"embedded", icon->embedded}, {"tooltip", icon->tooltip}};
        } else {
          state["xembed"] = nullptr;
        }
        reply(CommandResult::success(std::move(state)));
      }});
  host.commands.add(CommandSpec{"e2e_tray_menu",
                                {{"id", args::text()}},
                                [&host](const json& a, const auto&, commands::Reply reply) {
                                  // The test gets its answer before the item runs, so even Quit,
                                  // which starts the program's exit, answers first.
                                  reply(CommandResult::success());
                                  on_tray_menu_event(host, a["id"].get<std::string>());
                                }});
}
}  // namespace

void on_tray_menu_event(Host& host, const std::string& id) {
  logs::debug(kTarget, "[app] menu event: " + id);
  const auto action = tray::trayMenuAction(id);
  using Kind = tray::TrayMenuAction::Kind;
  switch (action.kind) {
    case Kind::SwitchProfile:
      // The event goes to the pages first; onTraySwitchProfile is then called with the same
      // profile id.
      host.events->emit("tray-switch-profile", action.profileId);
      onTraySwitchProfile(host, action.profileId);
      return;
    case Kind::Navigate:
      // The page is told to navigate even when main is missing; only showing and focusing it is
      // skipped.
      host.events->emit("navigate", action.page);
      if (!host.windows->find("main")) {
        logs::warn(kTarget, "[tray] navigate(" + id + "): main window not found");
        return;
      }
      showAndFocus(host, "main", "main");
      return;
    case Kind::OpenLogs:
      if (!host.windows->find("logs")) {
        logs::warn(kTarget, "[tray] status: logs window not found");
        return;
      }
      showAndFocus(host, "logs", "logs");
      return;
    case Kind::Quit:
      // The exit code is set before quit so the program ends with 0.
      host.exitCode = 0;
      quit(host);
      return;
    case Kind::None:
      return;
  }
}

void showMainWithoutTrayHost(Host& host) {
  platform::checkTrayHost([&host](bool present, const std::string& why) {
    if (present) return;
    logs::warn(kTarget,
               "[tray] no tray host on this desktop: " + why + "; showing the main window");
    showAndFocus(host, "main", "main");
  });
}

void installTray(Host& host) {
  // Icons go under the user cache directory, in a folder named by the app identifier, then "tray".
  const auto iconDir =
      std::filesystem::path(g_get_user_cache_dir()) / host.context.identity.identifier / "tray";
  auto view = std::make_shared<platform::AppIndicatorTrayView>(
      iconDir, [&host](const std::string& id) { on_tray_menu_event(host, id); });
  host.tray = std::make_shared<tray::Tray>(view, std::make_shared<platform::GlibTrayTimer>());
  // The interface language is known before the icon is built: its labels are in
  // force from the first moment, not only once the page's start pushes them.
  if (auto language = frameLanguage(host)) {
    (void)host.tray->setLabels(tray::trayLabelsFromLanguage(i18n::Translator(), language->value()));
  }

  auto& table = host.commands;
  table.add(CommandSpec{"set_tray_status",
                        {{"status", args::text()}},
                        [&host](const json& a, const auto&, commands::Reply reply) {
                          reply(answer(host.tray->setStatus(a["status"].get<std::string>())));
                        }});
  table.add(CommandSpec{"set_tray_labels",
                        {{"labels", labelsReader()}},
                        [&host](const json& a, const auto&, commands::Reply reply) {
                          auto labels =
                              std::get<tray::TrayLabels>(tray::readTrayLabels(a["labels"]));
                          reply(answer(host.tray->setLabels(std::move(labels))));
                        }});
  table.add(CommandSpec{"update_tray_profiles",
                        {{"profiles", profilesReader()}, {"activeId", args::i64(), true}},
                        [&host](const json& a, const auto&, commands::Reply reply) {
                          auto profiles = std::get<0>(tray::readTrayProfiles(a["profiles"]));
                          std::optional<std::int64_t> active;
                          if (a.contains("activeId")) active = a["activeId"].get<std::int64_t>();
                          reply(answer(host.tray->updateProfiles(std::move(profiles), active)));
                        }});

  installCredentialCommands(host);
  installPopupCommands(host);
  registerTestCommands(host, view);
}

}  // namespace quorvo::host
