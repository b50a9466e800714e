/*
 * Registers the commands that show and hide the window labelled "popup". Each call looks the
 * window up in the host's windows and wraps it in a GTK popup surface for the platform show or
 * hide call. Both commands turn the platform's optional error text into a failure, and its absence
 * into success.
 */
#include "host/popup_commands.h"

#include "core/logs/log.h"
#include "host/windows.h"
#include "platform/linux/gtk_popup_surface.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;

namespace {
constexpr const char* kTarget = "app_lib::windows_popup";

// An engaged error becomes a failure carrying its text; none means success.
CommandResult answer(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}
}  // namespace

void installPopupCommands(Host& host) {
  host.commands.add(
      CommandSpec{"show_popup", {}, [&host](const json&, const auto&, commands::Reply reply) {
                    logs::debug(kTarget, "[popup] showing popup window (win32)");
                    AppWindow* popup = host.windows->find("popup");
                    if (!popup) {
                      reply(CommandResult::failure("popup window not found"));
                      return;
                    }
                    platform::GtkPopupSurface surface(popup->window);
                    reply(answer(platform::showPopupWindow(surface)));
                  }});
  host.commands.add(
      CommandSpec{"hide_popup", {}, [&host](const json&, const auto&, commands::Reply reply) {
                    logs::debug(kTarget, "[popup] hiding popup window (win32)");
                    AppWindow* popup = host.windows->find("popup");
                    if (!popup) {
                      // A missing popup counts as already hidden, whereas showing a missing popup
                      // fails.
                      reply(CommandResult::success());
                      return;
                    }
                    platform::GtkPopupSurface surface(popup->window);
                    reply(answer(platform::hidePopupWindow(surface)));
                  }});
}

}  // namespace quorvo::host
