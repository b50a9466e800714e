#include "host/sync_wiring.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>

#include "core/account/backend_client.h"
#include "core/data/database.h"
#include "core/llm/http/curl_transport.h"
#include "core/logs/log.h"
#include "core/net/backend_limits.h"
#include "core/sync/rest_sync_remote.h"
#include "core/sync/session_pin.h"
#include "host/account_wiring.h"
#include "host/learning_wiring.h"
#include "host/windows.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
namespace args = commands::args;
using nlohmann::json;

namespace {

struct SyncServices {
  std::shared_ptr<sync::SyncStore> store;
  std::mutex purgeMutex;
  std::function<void(data::Connection&)> purge;
  // What the desktop last said about the network; online until it says otherwise.
  std::atomic<bool> networkAvailable{true};
  sync::VisibleRunGate visible;
};

SyncServices& services() {
  static auto* s = new SyncServices();
  return *s;
}

// Starts a run for a trigger that only counts while someone is signed in. The
// session may read the credential store: never on the main thread.
void runIfSignedIn(Host& host, const char* why, bool throughVisibleGate = false) {
  host.workers->post([&host, why, throughVisibleGate] {
    auto store = services().store;
    if (!store) return;
    try {
      if (!accountSession(host)->signedIn()) return;
    } catch (...) {
      return;
    }
    if (throughVisibleGate && !services().visible.pass(std::chrono::steady_clock::now())) return;
    logs::debug("sync", std::string("[sync] run started: ") + why);
    store->runSync();
  });
}

void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const bool was = services().networkAvailable.exchange(available != FALSE);
  if (available && !was) runIfSignedIn(host, "online");
}

void onMainMapped(GtkWidget*, gpointer data) {
  runIfSignedIn(*static_cast<Host*>(data), "main shown", true);
}

// "main" exists only once the windows are made, after the subsystems are
// installed: its visibility is watched from the first turn of the main loop.
gboolean watchMainWindow(gpointer data) {
  auto& host = *static_cast<Host*>(data);
  AppWindow* main = host.windows ? host.windows->find("main") : nullptr;
  if (main == nullptr || main->window == nullptr) {
    logs::warn("sync", "[sync] the main window is missing; showing it starts no sync");
    return G_SOURCE_REMOVE;
  }
  g_signal_connect(main->window, "map", G_CALLBACK(onMainMapped), &host);
  return G_SOURCE_REMOVE;
}

void watchNetwork(Host& host) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (monitor == nullptr) return;
  services().networkAvailable = g_network_monitor_get_network_available(monitor) != FALSE;
  g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), &host);
}

sync::SyncStoreDeps depsFor(Host& host) {
  auto session = accountSession(host);
  const auto config = account::backendConfigFromEnvironment();
  auto transport = llm::makeCurlHttpTransport();

  sync::SyncStoreDeps deps;
  deps.database = [] { return data::getDatabase(); };
  deps.prepareLocalDataAccess = [&host] {
    auto guard = accountSwitchGuard(host);
    return guard ? guard->prepareLocalDataAccess() : false;
  };
  deps.wipeHeld = [&host] {
    auto guard = accountSwitchGuard(host);
    return guard && guard->heldWipe().has_value();
  };
  deps.currentUserId = [session]() -> std::optional<std::string> {
    auto read = session->getSession();
    if (!read.user) return std::nullopt;
    return read.user->id;
  };
  deps.pinSession = [session] {
    return sync::pinSession(
        session, [session](const std::string& stale) { return session->refreshExpired(stale); });
  };
  deps.remoteFor = [config, transport](const sync::PinnedSession& pinned) {
    return std::unique_ptr<sync::SyncRemote>(std::make_unique<sync::RestSyncRemote>(
        sync::pinnedTransport(transport, pinned), config.origin, config.publishableKey,
        pinned.accessToken, CancellationToken::create(), net::backendLimitsFromEnvironment()));
  };
  deps.offline = [] { return !services().networkAvailable.load(); };
  // One row may take what an answer of one row may take beyond the room kept
  // for each row: the same bound on what is sent and what is read.
  deps.passOptions.maxRowBytes = net::backendLimitsFromEnvironment().rowSlack;
  deps.accountHolder = &accountEpoch(host);
  deps.purgeDegenerateMaterials = [](data::Connection& db) {
    std::function<void(data::Connection&)> purge;
    {
      std::lock_guard lock(services().purgeMutex);
      purge = services().purge;
    }
    if (purge) purge(db);
  };
  deps.reloadProfiles = [&host] {
    if (auto profiles = learningProfiles(host)) profiles->load();
  };
  return deps;
}

}  // namespace

std::shared_ptr<sync::SyncStore> syncStore(const Host&) {
  return services().store;
}

void setSyncPurgeHook(const Host&, std::function<void(data::Connection&)> purge) {
  std::lock_guard lock(services().purgeMutex);
  services().purge = std::move(purge);
}

void installSync(Host& host) {
  auto store = std::make_shared<sync::SyncStore>(depsFor(host));
  services().store = store;
  publishStore(host, store);

  AccountSyncHooks hooks;
  hooks.resetSync = [store] { store->reset(); };
  hooks.startSync = [store](std::function<void()> done) { store->runSync(std::move(done)); };
  setAccountSyncHooks(host, std::move(hooks));

  watchNetwork(host);
  g_idle_add(watchMainWindow, &host);

  auto& table = host.commands;
  // A run answers when it ends (joined runs with the run in flight); its
  // outcome is in the store, never an error of the command.
  table.add(CommandSpec{"sync_run", {}, [&host, store](const json&, const auto&, auto reply) {
                          host.workers->post([store, reply]() mutable {
                            store->runSync([reply]() mutable {
                              reply(CommandResult::success(json(nullptr)));
                            });
                          });
                        }});
  table.add(CommandSpec{"sync_refresh", {}, [&host, store](const json&, const auto&, auto reply) {
                          replyFromWorker(host, std::move(reply), [store] {
                            store->refresh();
                            return json(nullptr);
                          });
                        }});
  // The learner has copied a refused edit, or no longer wants it listed.
  table.add(CommandSpec{"sync_dismiss_refused",
                        {{"id", args::i64()}},
                        [&host, store](const json& a, const auto&, auto reply) {
                          const auto id = a["id"].get<std::int64_t>();
                          replyFromWorker(host, std::move(reply),
                                          [store, id] { return json(store->dismissRefused(id)); });
                        }});
  // A failure to mark the rows for a re-push is the command's error, and no
  // run starts; the run's own outcome is in the store.
  table.add(CommandSpec{
      "sync_reset_and_resync", {}, [&host, store](const json&, const auto&, auto reply) {
        host.workers->post([store, reply]() mutable {
          try {
            store->resetAndResync(
                [reply]() mutable { reply(CommandResult::success(json(nullptr))); });
          } catch (const std::exception& e) {
            reply(CommandResult::failure(e.what()));
          }
        });
      }});
}

}  // namespace quorvo::host
