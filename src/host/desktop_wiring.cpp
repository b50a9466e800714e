#include "host/desktop_wiring.h"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/correction/flow_log.h"
#include "core/i18n/translator.h"
#include "core/logs/log.h"
#include "core/tray/tray.h"
#include "core/tray/tray_labels.h"
#include "host/correction_wiring.h"
#include "host/frame_wiring.h"
#include "host/host_events.h"
#include "host/hotkey_registry.h"
#include "host/learning_wiring.h"
#include "host/lookup_wiring.h"
#include "host/windows.h"
#include "host/worker_reply.h"
#include "platform/linux/x11_hotkeys.h"

// Last: Xlib's macros (None, Success, …) would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using correction::FlowLogger;
using nlohmann::json;
namespace args = commands::args;

namespace {

constexpr const char* kCorrect = "correct";
constexpr const char* kLookup = "lookup";
constexpr const char* kEscape = "escape";

struct DesktopServices {
  std::unique_ptr<HotkeyRegistry> registry;
  std::shared_ptr<platform::X11Hotkeys> hotkeys;
  // The presses of the program's own hotkeys when the main window last got the focus.
  std::uint64_t pressesAtFocus = 0;
  // Why there are no hotkeys: registrations answer it.
  std::string unavailable;
  std::shared_ptr<const i18n::Translator> translator = std::make_shared<i18n::Translator>();
};

DesktopServices& desktop() {
  static DesktopServices d;
  return d;
}

const FlowLogger& appLog() {
  static const FlowLogger logger("app");
  return logger;
}

// Runs `fn` on the main loop after the current handler has returned, so that a
// hotkey's handler never changes the grabs while the port is calling it.
void later(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string interfaceLanguage(const Host& host) {
  auto language = frameLanguage(host);
  return language ? language->value() : std::string("en");
}

void notify(Host& host, std::string body) {
  auto notifier = correctionNotifier(host);
  if (!notifier) return;
  // A notification is a D-Bus call: never on the main thread.
  host.workers->post([notifier, body = std::move(body)] {
    try {
      notifier->notify("Quorvo", body);
    } catch (const std::exception& e) {
      appLog().debug("notification failed:", e.what());
    }
  });
}

void onLookupHotkey(Host& host) {
  startLookup(host);
}

std::function<void()> handlerFor(Host& host, const std::string& which) {
  if (which == kCorrect) {
    return [&host] {
      appLog().debug("hotkey triggered", "Released");
      startCorrection(host);
    };
  }
  return [&host] {
    appLog().debug("lookup hotkey triggered", "Released");
    onLookupHotkey(host);
  };
}

std::optional<HotkeyError> registerHotkey(Host& host, const std::string& which,
                                          const std::string& accelerator) {
  auto& d = desktop();
  if (!d.registry) return HotkeyError{HotkeyError::Code::Unavailable, d.unavailable};
  // In a terminal the hotkey is the terminal's own (Ctrl+Shift+C copies there), and a
  // simulated Ctrl+C would interrupt the program running in it.
  return d.registry->registerHotkey(which, accelerator, {true}, handlerFor(host, which));
}

void registerAtStart(Host& host, const std::string& which, const std::string& accelerator,
                     const char* line) {
  appLog().info(line, accelerator);
  if (auto error = registerHotkey(host, which, accelerator)) {
    appLog().warn("desktop-only features not available", error->text);
    notify(host,
           desktop().translator->translate(interfaceLanguage(host), "errors.hotkeyUnavailable",
                                           {{"hotkey", displayAccelerator(accelerator)}}));
  }
}

void releaseEscape() {
  auto& d = desktop();
  if (!d.registry || !d.registry->isRegistered(kEscape)) return;
  appLog().debug("unregistering Escape for popup");
  d.registry->unregisterHotkey(kEscape);
}

void onEscape(Host& host) {
  appLog().debug("Escape pressed, hiding popup");
  host.commands.dispatch("hide_popup", json::object(), {"main"}, [&host](CommandResult result) {
    if (result.ok) {
      host.events->emit("popup-hidden", nullptr);
    } else {
      appLog().warn("failed to hide popup", result.error);
    }
  });
  // Escape goes back to the other programs once its handler is done, also when the
  // popup could not be hidden.
  later(releaseEscape);
}

void grabEscape(Host& host) {
  auto& d = desktop();
  if (!d.registry || d.registry->isRegistered(kEscape)) return;
  appLog().debug("registering Escape for popup");
  if (auto error =
          d.registry->registerHotkey(kEscape, "Escape", {false}, [&host] { onEscape(host); })) {
    appLog().warn("failed to register Escape for popup", error->text);
  }
}

void syncTrayLabels(Host& host) {
  auto tray = host.tray;
  auto language = frameLanguage(host);
  if (!tray || !language) return;
  auto translator = desktop().translator;
  // The tray's view is GTK; a failed update leaves the old labels, without a log line.
  auto push = [tray, translator](const std::string& lang) {
    onMainThread([tray, translator, lang] {
      (void)tray->setLabels(tray::trayLabelsFromLanguage(*translator, lang));
    });
  };
  language->onChange(push);
  push(language->value());
}

// A hotkey let go for a recording in Settings comes back when the main window is
// hidden or minimised, loses the focus to another window, or its page ends or
// starts again: the page ends the recording then too, but a page that is stuck or
// gone must not leave a hotkey off while the learner works in other programs.
void resumeAfterCapture(const char* why) {
  auto& d = desktop();
  if (!d.registry) return;
  auto resumed = d.registry->resumeSuspended();
  for (const auto& name : resumed.names) {
    appLog().info("hotkey recording left open (" + std::string(why) + "): registered again", name);
  }
  for (const auto& [name, error] : resumed.failures) {
    appLog().warn("failed to register hotkey again after recording", name + ": " + error);
  }
}

void onMainFocusIn() {
  auto& d = desktop();
  if (d.hotkeys) d.pressesAtFocus = d.hotkeys->pressCount();
}

// A keyboard grab takes the focus as well while its keys are down, and then the
// focus stays where it was: when that grab is another program's hotkey the
// learner's combination never reached the recorder, and the page says why.
void onMainFocusOut(Host& host, GtkWidget* window) {
  auto& d = desktop();
  if (!d.registry || !d.hotkeys || !d.registry->anySuspended()) return;
  GdkWindow* own = gtk_widget_get_window(window);
  if (own == nullptr || !GDK_IS_X11_WINDOW(own) ||
      !d.hotkeys->keyboardFocusWithin(gdk_x11_window_get_xid(own))) {
    resumeAfterCapture("window left for another window");
    return;
  }
  // One of the program's own hotkeys, pressed in the window: its flow runs.
  if (d.hotkeys->pressCount() > d.pressesAtFocus) return;
  appLog().info("hotkey recording: the keys pressed are held by another program");
  host.events->emit("hotkey-capture-grabbed", nullptr, "main");
}

void guardCaptures(Host& host) {
  AppWindow* main = host.windows ? host.windows->find("main") : nullptr;
  if (!main) return;
  g_signal_connect(main->window, "unmap-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     resumeAfterCapture("window hidden");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(main->window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     onMainFocusIn();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(main->window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer data) -> gboolean {
                     onMainFocusOut(*static_cast<Host*>(data), window);
                     return FALSE;
                   }),
                   &host);
  // The page cannot end its recording once its web process is gone; the reload
  // that follows may take seconds to start.
  g_signal_connect(main->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                     resumeAfterCapture("web process ended");
                   }),
                   nullptr);
  g_signal_connect(main->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) resumeAfterCapture("page reloaded");
                   }),
                   nullptr);
}

std::optional<std::string> readWhich(const json& a) {
  auto which = a["which"].get<std::string>();
  if (which == kCorrect || which == kLookup) return which;
  return std::nullopt;
}

}  // namespace

void installDesktop(Host& host) {
  auto& d = desktop();
  auto hotkeys = platform::X11Hotkeys::open();
  if (auto* failure = std::get_if<std::string>(&hotkeys)) {
    d.unavailable = "global hotkeys unavailable: " + *failure;
    logs::warn("app_lib", "[app] " + d.unavailable);
  } else {
    d.hotkeys = std::get<std::shared_ptr<platform::X11Hotkeys>>(hotkeys);
    d.registry = std::make_unique<HotkeyRegistry>(d.hotkeys);
  }

  // The popup's Escape belongs to the popup while it shows, whoever shows or hides it.
  host.events->observe("popup-shown", [&host](std::string_view, const json&) {
    later([&host] { grabEscape(host); });
  });
  host.events->observe("popup-hidden", [](std::string_view, const json&) { later(releaseEscape); });

  auto& table = host.commands;
  table.add(CommandSpec{"hotkeys_register",
                        {{"which", args::text()}, {"accelerator", args::text()}},
                        [&host](const json& a, const auto&, commands::Reply reply) {
                          auto which = readWhich(a);
                          if (!which) {
                            reply(CommandResult::failure("unknown hotkey " + a["which"].dump()));
                            return;
                          }
                          auto error =
                              registerHotkey(host, *which, a["accelerator"].get<std::string>());
                          if (error) {
                            appLog().warn("failed to register hotkey", error->text);
                            reply(CommandResult::failure(commandErrorText(*error)));
                          } else {
                            reply(CommandResult::success());
                          }
                        }});
  table.add(CommandSpec{"hotkeys_unregister",
                        {{"which", args::text()}},
                        [](const json& a, const auto&, commands::Reply reply) {
                          auto which = readWhich(a);
                          if (!which) {
                            reply(CommandResult::failure("unknown hotkey " + a["which"].dump()));
                            return;
                          }
                          // Let go only while Settings records a new combination: the
                          // registration that ends the recording takes it back, and so
                          // does the window going away (resumeAfterCapture).
                          if (desktop().registry) desktop().registry->suspend(*which);
                          reply(CommandResult::success());
                        }});
}

void startDesktop(Host& host) {
  syncTrayLabels(host);
  guardCaptures(host);
  auto settings = frameSettings(host);
  if (!settings) return;
  registerAtStart(host, kCorrect, settings->loadHotkey(), "registering hotkey");
  registerAtStart(host, kLookup, settings->loadLookupHotkey(), "registering lookup hotkey");
}

void onTraySwitchProfile(Host& host, std::int64_t id) {
  appLog().debug("tray profile switch", {{"id", id}});
  if (profileSwitchGuard(host)->hasActivePractice()) {
    host.windows->show("main");
    host.windows->focus("main");
  }
  // During practice the switch waits for the learner's confirmation in "main".
  auto guard = switchGuardStore(host);
  if (!guard) return;
  host.workers->post([guard, id] {
    try {
      guard->request(id);
    } catch (const std::exception& e) {
      logs::warn("app_lib", std::string("[tray] failed to switch profile: ") + e.what());
    }
  });
}

}  // namespace quorvo::host
