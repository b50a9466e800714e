/*
 * Registers shell commands that pages call through the host's command table: the program version,
 * the locale as a language tag, opening web links with the default application, sending a page
 * event to one window, and reading the clipboard's text. Each handler answers through the reply it
 * is given. Most answer at once, but the clipboard handler answers later from a GTK callback. The
 * helpers above the registration do the parsing and checking that the handlers rely on.
 */
#include "host/plugin_commands.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

#include "config/grants.h"
#include "core/logs/log.h"
#include "host/host_events.h"
#include "host/web_process_env.h"
#include "host/windows.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
// "de_DE.UTF-8@euro" as a language tag: "de-DE". None for the C locale.
std::optional<std::string> localeTag() {
  // The first variable that is set and non-empty decides. A later variable is not consulted, even
  // when the first one names the C or POSIX locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text = value;
    // Cuts at the first '.' or '@'. With neither, npos keeps the whole text, so "en_GB" stays
    // whole and becomes "en-GB".
    text = text.substr(0, text.find_first_of(".@"));
    if (text.empty() || text == "C" || text == "POSIX") return std::nullopt;
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
  }
  return std::nullopt;
}

// Only web links leave the program: a page must not start local files, other
// programs' URL handlers or scripts through the opener.
bool isWebLink(const std::string& url) {
  // Without a colon there is no scheme, so the link is refused.
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0 &&
         url.size() > colon + 3;
}

// The target of "emit_to": a window label, or an object that carries one.
std::optional<std::string> targetLabel(const json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    return target["label"].get<std::string>();
  }
  return std::nullopt;
}

// Carries the reply through GTK's untyped callback data. It is allocated per request and deleted
// inside the callback after replying once.
struct ClipboardRead {
  commands::Reply reply;
};
}  // namespace

void registerPluginCommands(Host& host) {
  auto& table = host.commands;

  table.add(CommandSpec{"plugin:app|version", {}, [&host](const json&, const auto&, auto reply) {
                          reply(CommandResult::success(host.context.identity.version));
                        }});

  table.add(CommandSpec{"plugin:os|locale", {}, [](const json&, const auto&, auto reply) {
                          auto tag = localeTag();
                          // No usable locale answers null rather than failing.
                          reply(CommandResult::success(tag ? json(*tag) : json(nullptr)));
                        }});

  table.add(CommandSpec{"plugin:opener|open_url",
                        {{"url", args::text()}, {"with", args::text(), true}},
                        [](const json& a, const auto&, commands::Reply reply) {
                          const auto& url = a["url"].get_ref<const std::string&>();
                          if (!isWebLink(url)) {
                            reply(
                                CommandResult::failure("only http and https links can be opened"));
                            return;
                          }
                          // An engaged optional holds the error text; an empty one means the link
                          // was handed off.
                          if (auto failure = openWithDefaultApp(url)) {
                            reply(CommandResult::failure(*failure));
                            return;
                          }
                          reply(CommandResult::success());
                        }});

  // Like "plugin:event|emit", to one window: the same page events only.
  const bool testSession = std::getenv("QUORVO_E2E_SCRIPT") != nullptr;
  // testSession is read once at registration and passed to the emit check, so setting the variable
  // afterwards changes nothing.
  table.add(CommandSpec{
      "plugin:event|emit_to",
      {{"target", args::any()}, {"event", args::text()}, {"payload", args::any(), true}},
      [&host, testSession](const json& a, const commands::Caller& caller, commands::Reply reply) {
        const auto& event = a["event"].get_ref<const std::string&>();
        // The event is checked before the target, so a refused event is reported even when the
        // target is also invalid.
        if (!config::isEventEmittableByPage(event, testSession)) {
          reply(CommandResult::failure(config::refusedEventText(caller.label, event)));
          return;
        }
        auto label = targetLabel(a["target"]);
        if (!label) {
          reply(CommandResult::failure("invalid event target"));
          return;
        }
        // An absent payload is sent as null.
        host.events->emit(event, a.value("payload", json(nullptr)), *label);
        reply(CommandResult::success());
      }});

  table.add(CommandSpec{
      "plugin:clipboard-manager|read_text", {}, [](const json&, const auto&, auto reply) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The request returns at once. The reply is sent when GTK calls back with the text, or
        // with null when the clipboard holds none.
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer data) {
              auto* read = static_cast<ClipboardRead*>(data);
              if (text) {
                read->reply(CommandResult::success(std::string(text)));
              } else {
                read->reply(CommandResult::failure("the clipboard holds no text"));
              }
              delete read;
            },
            new ClipboardRead{std::move(reply)});
      }});
}

}  // namespace quorvo::host
