/*
 * Fills the host's command table with the commands the host answers itself, and ties published
 * stores to the windows' change events. Each handler gets the parsed arguments, the calling window
 * and a reply to complete. Reading logs runs on the worker pool and the protocol pause on a GLib
 * timeout, so neither holds the caller. Page logging, page events and store reads are checked
 * against the grants for the calling window's label, and page log records also pass a per-window
 * budget shared by every call of that command.
 */
#include "host/native_commands.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "config/grants.h"
#include "core/app/paths.h"
#include "core/logs/log.h"
#include "core/logs/log_sink.h"
#include "core/logs/page_log_budget.h"
#include "core/logs/read_logs.h"
#include "host/host_events.h"
#include "host/windows.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
// The failure text of the accessibility commands, which the host here answers without acting.
constexpr const char* kNotSupported = "not supported on this platform";
// Cap on one protocol pause: a request for 60000 ms is answered after 5000 ms.
constexpr std::uint64_t kMaxProtoSleepMs = 5000;

// The page asks for short protocol pauses; a GLib timeout answers later without
// holding a thread or the main loop.
void replyAfter(std::uint64_t ms, commands::Reply reply) {
  // guint is narrower than the 64-bit request, so a larger value is clamped instead of wrapping;
  // with proto_sleep's cap of 5000 ms the clamp is not reached.
  const guint interval = ms > std::numeric_limits<guint>::max() ? std::numeric_limits<guint>::max()
                                                                : static_cast<guint>(ms);
  // The reply is moved to the heap because the timeout holds only a raw pointer. The destroy
  // notify deletes it once the source is removed, not the callback.
  auto* pending = new commands::Reply(std::move(reply));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, interval,
      [](gpointer data) -> gboolean {
        (*static_cast<commands::Reply*>(data))(CommandResult::success());
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<commands::Reply*>(data); });
}
}  // namespace

// The windows that follow a store are chosen once, here, from the windows known now, and every
// change reuses that list. With no windows at all the list is empty yet everyWindow is true, so
// changes are still emitted unlabelled.
void publishStore(Host& host, std::shared_ptr<PublishedStore> store) {
  // Each change goes to the windows that see the store whole, and to all of them
  // in one delivery when every window does.
  std::vector<std::string> followers;
  for (const auto& window : host.context.windows) {
    if (config::storeView(window.label, store->name()) == config::StoreView::Whole) {
      followers.push_back(window.label);
    }
  }
  // Example: three windows, all Whole, give one unlabelled emit per change; two Whole of three
  // give two emits, each labelled with its window.
  const bool everyWindow = followers.size() == host.context.windows.size();
  auto events = host.events;
  host.stores.add(std::move(store),
                  [events, followers, everyWindow](const std::string& name, std::uint64_t version,
                                                   const json& state) {
                    const json payload = {{"store", name}, {"version", version}, {"state", state}};
                    if (everyWindow) {
                      events->emit("store-changed", payload);
                      return;
                    }
                    for (const auto& label : followers)
                      events->emit("store-changed", payload, label);
                  });
}

void registerNativeCommands(Host& host) {
  auto& table = host.commands;

  table.add(
      CommandSpec{"read_logs", {}, [&host](const json&, const auto&, commands::Reply reply) {
                    // The log directory is worked out on the calling thread and the files are read
                    // on a worker, which completes the reply with the text or the error's text.
                    auto dir = appLogDir(host.context.identity.identifier);
                    host.workers->post([dir, reply] {
                      auto result = logs::readLogs(dir);
                      if (auto* text = std::get_if<std::string>(&result)) {
                        reply(CommandResult::success(*text));
                      } else {
                        reply(CommandResult::failure(std::get<logs::ReadLogsError>(result).text));
                      }
                    });
                  }});

  table.add(
      CommandSpec{"start_keepalive", {}, [&host](const json&, const auto&, commands::Reply reply) {
                    host.keepalive->start();
                    reply(CommandResult::success());
                  }});
  table.add(
      CommandSpec{"stop_keepalive", {}, [&host](const json&, const auto&, commands::Reply reply) {
                    host.keepalive->stop();
                    reply(CommandResult::success());
                  }});

  table.add(CommandSpec{
      "proto_sleep", {{"ms", args::u64()}}, [](const json& a, const auto&, commands::Reply reply) {
        // The page's pauses are a few hundred milliseconds; a longer one is cut
        // to the cap, so every call is answered.
        auto ms = std::min<std::uint64_t>(a["ms"].get<std::uint64_t>(), kMaxProtoSleepMs);
        // A zero pause is answered at once, without a timer.
        if (ms == 0) {
          reply(CommandResult::success());
          return;
        }
        replyAfter(ms, std::move(reply));
      }});

  for (const char* name : {"ax_read_selection", "ax_focused_role"}) {
    table.add(CommandSpec{name, {}, [](const json&, const auto&, commands::Reply reply) {
                            reply(CommandResult::failure(kNotSupported));
                          }});
  }
  // It fails like the two commands above, whatever text it is given.
  table.add(CommandSpec{"ax_replace_selection",
                        {{"text", args::text()}},
                        [](const json&, const auto&, commands::Reply reply) {
                          reply(CommandResult::failure(kNotSupported));
                        }});

  // Page records: target "webview", with "::" and the calling site when sent.
  // Each window's page writes within its budget (see PageLogBudget); a record
  // past it is left out, which the log says once, and counts when it resumes.
  auto budget = std::make_shared<logs::PageLogBudget>();
  table.add(CommandSpec{
      "plugin:log|log",
      {{"level", args::u32()}, {"message", args::text()}, {"location", args::text(), true}},
      [budget](const json& a, const commands::Caller& caller, commands::Reply reply) {
        auto level = a["level"].get<std::uint32_t>();
        // Levels outside 1 to 5, such as 0 or 9, are logged at 3; the number is then cast straight
        // to logs::Level.
        if (level < 1 || level > 5) level = 3;
        std::string target = "webview";
        // A calling site that could break the line's fields is left out.
        if (a.contains("location") && logs::isPlainLogLocation(a["location"].get<std::string>())) {
          target += "::" + a["location"].get<std::string>();
        }
        const auto& message = a["message"].get_ref<const std::string&>();
        const auto kept = static_cast<logs::Level>(level);
        // Only records the file sink would keep spend the window's budget; the others go to
        // logs::log uncounted.
        if (logs::FileSink::keeps(kept, target)) {
          // The charge is the size of the record's head, counted against the calling window's
          // label.
          const auto verdict = budget->take(caller.label, logs::recordHead(message).size());
          if (verdict.firstLeftOut)
            logs::warn("app_lib", "[logs] the page of window " + caller.label +
                                      " logs too much; its records are left out for now");
          // A left-out record is still answered with success, so the page sees no error for it.
          if (!verdict.write) {
            reply(CommandResult::success());
            return;
          }
          // When writing resumes, the number left out is logged before the record itself.
          if (verdict.leftOutBefore > 0)
            logs::warn("app_lib", "[logs] " + std::to_string(verdict.leftOutBefore) +
                                      " records of the page of window " + caller.label +
                                      " were left out");
        }
        logs::log(kept, target, message);
        reply(CommandResult::success());
      }});

  // Pages may send one another only their own events: the program's names (deep
  // links, store changes, log records, tray actions) would carry forged state.
  const bool testSession = std::getenv("QUORVO_E2E_SCRIPT") != nullptr;
  // QUORVO_E2E_SCRIPT is read once, at registration, and tells the grant check whether this is a
  // test session.
  table.add(CommandSpec{
      "plugin:event|emit",
      {{"event", args::text()}, {"payload", args::any(), true}},
      [&host, testSession](const json& a, const commands::Caller& caller, commands::Reply reply) {
        const auto& event = a["event"].get_ref<const std::string&>();
        // A refused name gets a failure naming the window and the quoted event, and nothing is
        // emitted.
        if (!config::isEventEmittableByPage(event, testSession)) {
          reply(CommandResult::failure(
              config::refusedEventText(caller.label, commands::quoteInError(event))));
          return;
        }
        // A missing payload is sent as null, and the event goes out without a window label.
        host.events->emit(event, a.value("payload", json(nullptr)));
        reply(CommandResult::success());
      }});

  table.add(CommandSpec{
      "store_get",
      {{"store", args::text()}},
      [&host](const json& a, const commands::Caller& caller, commands::Reply reply) {
        const auto& name = a["store"].get_ref<const std::string&>();
        auto store = host.stores.find(name);
        // An unknown name fails before the caller's view is looked at.
        if (!store) {
          reply(CommandResult::failure("unknown store " + commands::quoteInError(name)));
          return;
        }
        switch (config::storeView(caller.label, name)) {
          case config::StoreView::Whole: {
            auto [version, state] = store->current();
            reply(CommandResult::success(
                {{"store", store->name()}, {"version", version}, {"state", state}}));
            return;
          }
          case config::StoreView::Initial:
            // Version 0 is older than any change, which this window never gets.
            reply(CommandResult::success(
                {{"store", store->name()}, {"version", 0}, {"state", store->initialSnapshot()}}));
            return;
          case config::StoreView::Refused:
            reply(CommandResult::failure(
                config::refusedStoreText(caller.label, commands::quoteInError(name))));
            return;
        }
      }});

  table.add(CommandSpec{
      "plugin:deep-link|get_current", {}, [&host](const json&, const auto&, commands::Reply reply) {
        // A current link is answered as a one-element array; without one the reply is success with
        // no value.
        if (host.currentLink) {
          reply(CommandResult::success(json::array({*host.currentLink})));
        } else {
          reply(CommandResult::success());
        }
      }});
}

}  // namespace quorvo::host
