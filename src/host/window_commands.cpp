/*
 * Registers window, theme and clipboard commands for the pages, named with plugin-style prefixes.
 * Show and focus act through the host's window list and fail with the label when it has no such
 * window.
 */
#include "host/window_commands.h"

#include <gtk/gtk.h>

#include "host/windows.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
// A command without a label acts on the calling window: a call from "logs" with no label targets
// "logs", while {"label": "main"} targets main.
std::string targetLabel(const json& a, const commands::Caller& caller) {
  return a.contains("label") ? a["label"].get<std::string>() : caller.label;
}
}  // namespace

void registerWindowCommands(Host& host) {
  auto& table = host.commands;

  table.add(CommandSpec{"plugin:window|show",
                        {{"label", args::text(), true}},
                        [&host](const json& a, const auto& caller, commands::Reply reply) {
                          const std::string label = targetLabel(a, caller);
                          // Show reports false when the label names no window; that becomes the
                          // command's error.
                          if (!host.windows->show(label)) {
                            reply(CommandResult::failure("window not found: " + label));
                            return;
                          }
                          reply(CommandResult::success());
                        }});

  table.add(CommandSpec{"plugin:window|set_focus",
                        {{"label", args::text(), true}},
                        [&host](const json& a, const auto& caller, commands::Reply reply) {
                          const std::string label = targetLabel(a, caller);
                          if (!host.windows->focus(label)) {
                            reply(CommandResult::failure("window not found: " + label));
                            return;
                          }
                          reply(CommandResult::success());
                        }});

  // GTK themes are per process: the last window's choice holds for all, which is
  // what the page wants since the preference is shared by every window.
  table.add(CommandSpec{"plugin:window|set_theme",
                        {{"value", args::text(), true}},
                        [](const json& a, const auto&, commands::Reply reply) {
                          GtkSettings* settings = gtk_settings_get_default();
                          // Only the exact text "dark" picks the dark variant; an absent value or
                          // any other text, such as "light", turns it off.
                          const bool dark = a.contains("value") && a["value"] == "dark";
                          // With no default display there are no settings, and the command still
                          // succeeds without changing anything.
                          if (settings) {
                            g_object_set(settings, "gtk-application-prefer-dark-theme",
                                         dark ? TRUE : FALSE, nullptr);
                          }
                          reply(CommandResult::success());
                        }});

  table.add(CommandSpec{"plugin:clipboard-manager|write_text",
                        {{"text", args::text()}},
                        [](const json& a, const auto&, commands::Reply reply) {
                          const std::string text = a["text"].get<std::string>();
                          GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                          // The length is taken from the string, so the whole text is copied, not
                          // only up to a first NUL byte.
                          gtk_clipboard_set_text(clipboard, text.c_str(),
                                                 static_cast<gint>(text.size()));
                          // Asks a clipboard manager to keep the text after the program exits.
                          gtk_clipboard_store(clipboard);
                          reply(CommandResult::success());
                        }});
}

}  // namespace quorvo::host
