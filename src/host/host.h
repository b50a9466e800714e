#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "core/app/keepalive.h"
#include "core/app/store.h"
#include "core/app/worker_pool.h"
#include "core/commands/command_table.h"

namespace quorvo::tray {
class Tray;
}
namespace quorvo::platform {
class ApiKeyStore;
}

namespace quorvo::host {

class ExitWatch;
class HostEvents;
class WindowManager;

// Everything the native host owns for the life of the process. Lives on the
// GTK main thread; the pieces that other threads touch are thread-safe.
struct Host {
  explicit Host(config::AppContext ctx);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  config::AppContext context;
  commands::CommandTable commands;
  std::shared_ptr<HostEvents> events;
  std::unique_ptr<WindowManager> windows;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<Keepalive> keepalive;
  StoreRegistry stores;
  // The deep-link list: the last accepted sign-in link of this process.
  std::optional<std::string> currentLink;
  int exitCode = 0;
  // Bounds the exit once it has begun; set up before the first way to quit exists.
  std::unique_ptr<ExitWatch> exitWatch;
  // The tray's model and view; created before any page call, built by `setup`.
  std::shared_ptr<tray::Tray> tray;
  // The learner's API key in the credential store; `setup` installs the store.
  std::shared_ptr<platform::ApiKeyStore> apiKeys;
};

// Ends the event loop through the normal exit path: the window geometry is saved
// first, then `run` returns `exitCode`; from here on the exit watch bounds the exit.
// Main thread only.
void quit(Host& host);

// Makes a core store readable by the pages ("store_get") and publishes each of its
// changes to every window as "store-changed" {store, version, state}.
void publishStore(Host& host, std::shared_ptr<PublishedStore> store);

}  // namespace quorvo::host
