/*
 * Holds the start-up step and the handlers for window close requests and launch arguments. setup
 * installs the credential store, hides the three windows and, when there is a tray, builds it and
 * shows the main window through showMainWithoutTrayHost; a tray error becomes the start's failure
 * text. A sign-in link found in the launch's own arguments or in a later launch's hand-over
 * becomes host.currentLink and is emitted to the pages.
 */
#include "host/setup.h"

#include "core/app/deep_link.h"
#include "core/logs/log.h"
#include "core/tray/tray.h"
#include "host/credential_commands.h"
#include "host/host_events.h"
#include "host/tray_wiring.h"
#include "host/windows.h"

namespace quorvo::host {

std::optional<std::string> setup(Host& host) {
  logs::info("app_lib", "[app] native back end starting, version " + host.context.identity.version);
  installCredentialStore(host);
  for (const char* label : {"main", "logs", "popup"}) host.windows->hide(label);
  // The tray's state exists since the subsystems were installed; the icon and its
  // first menu are made now. A tray that cannot be made ends the start.
  if (host.tray) {
    if (auto error = host.tray->build()) return error;
    logs::info("app_lib", "[app] tray icon initialized");
    // Reached only when a tray exists and was built.
    showMainWithoutTrayHost(host);
  }
  return std::nullopt;
}

void on_window_event(Host& host, const std::string& label) {
  if (label == "main") {
    logs::debug("app_lib", "[app] main window close requested, flushing geometry");
    // The geometry is written before the hide.
    host.windows->saveGeometry();
  }
  host.windows->hide(label);
}

void handleDeepLinkArguments(Host& host, const std::vector<std::string>& arguments) {
  auto link = acceptedDeepLink(arguments, host.context.deepLinkScheme);
  if (!link) return;
  host.currentLink = *link;
  // Only the link without its query reaches the log; the pages get the full link.
  logs::info("app_lib", "[app] sign-in link received: " + linkWithoutQuery(*link));
  host.events->emit("deep-link://new-url", nlohmann::json::array({*link}));
}

void on_second_instance(Host& host, const std::vector<std::string>& arguments, const std::string&) {
  handleDeepLinkArguments(host, arguments);
  // Main is shown and focused only when it exists; a link alone is still handled.
  if (host.windows->find("main")) {
    host.windows->show("main");
    host.windows->focus("main");
  }
}

}  // namespace quorvo::host
