/*
 * Builds the settings store on a "settings.json" file in the application's data directory and
 * derives the interface language state from it. Both are then published as stores and given their
 * commands. The two lookups later recover them by store name; each yields null when the name is
 * absent or holds another type.
 */
#include "host/frame_wiring.h"

#include "core/app/paths.h"
#include "core/i18n/i18n_commands.h"
#include "core/settings/settings_commands.h"
#include "host/host_events.h"

namespace quorvo::host {

void installFrame(Host& host) {
  auto settings = std::make_shared<settings::Settings>(
      appDataDir(host.context.identity.identifier) / "settings.json");
  auto language = std::make_shared<i18n::InterfaceLanguageState>(settings, host.events);
  // Initialised before it is published or has commands, so no page or command reaches it
  // uninitialised.
  language->init();

  publishStore(host, settings);
  publishStore(host, language);
  settings::addSettingsCommands(host.commands, settings, host.workers.get());
  i18n::addInterfaceLanguageCommands(host.commands, language, host.workers.get());
}

std::shared_ptr<settings::Settings> frameSettings(const Host& host) {
  return std::dynamic_pointer_cast<settings::Settings>(host.stores.find("settings"));
}

std::shared_ptr<i18n::InterfaceLanguageState> frameLanguage(const Host& host) {
  return std::dynamic_pointer_cast<i18n::InterfaceLanguageState>(
      host.stores.find("interfaceLanguageState"));
}

}  // namespace quorvo::host
