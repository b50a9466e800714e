/*
 * Wires user-visible notifications for two failures: pages lost by the windows, and a settings
 * file that could not be read and was kept aside, whose path the message names. Each message is
 * translated into the interface language, English by default, on the calling thread and shown from
 * a worker.
 */
#include "host/resilience_wiring.h"

#include <exception>
#include <memory>
#include <string>

#include "core/i18n/interface_language.h"
#include "core/i18n/translator.h"
#include "core/logs/log.h"
#include "core/settings/settings.h"
#include "host/frame_wiring.h"
#include "host/windows.h"
#include "platform/linux/libnotify_notifier.h"

namespace quorvo::host {

void installResilience(Host& host) {
  auto notifier = std::make_shared<platform::LibnotifyNotifier>();
  auto tell = [&host, notifier](const std::string& key, const nlohmann::json& values) {
    auto language = frameLanguage(host);
    const std::string body =
        i18n::Translator().translate(language ? language->value() : "en", key, values);
    // A notification is a D-Bus call: never on the main thread.
    host.workers->post([notifier, body] {
      try {
        // A failed notification is only logged, so the worker job does not throw.
        notifier->notify("Quorvo", body);
      } catch (const std::exception& e) {
        logs::warn("app_lib", std::string("[app] failed to show a notification: ") + e.what());
      }
    });
  };
  host.windows->onPagesLost = [tell] { tell("errors.pagesLost", nlohmann::json::object()); };
  if (auto settings = frameSettings(host)) {
    settings->setUnreadableKeptListener([tell](const std::filesystem::path& kept) {
      tell("errors.settingsUnreadable", {{"path", kept.string()}});
    });
  }
}

}  // namespace quorvo::host
