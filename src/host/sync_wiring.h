#pragma once

#include <functional>
#include <memory>

#include "core/data/sqlite_connection.h"
#include "core/sync/sync_store.h"
#include "host/host.h"

namespace quorvo::host {

// The sync runs of the main window: the published "syncStore", the commands
// `sync_run`, `sync_refresh` and `sync_reset_and_resync`, and what starts a
// run besides them: the session's sign-in and restore, the desktop's network
// coming back, and "main" becoming visible (at most once every 30 s). Install
// after the account.
void installSync(Host& host);

// The store, for views that start runs of their own; empty before `installSync`.
std::shared_ptr<sync::SyncStore> syncStore(const Host& host);

// Removes practice material that can no longer be used, at the end of every
// completed run; a failure is logged and does not fail the run. Nothing until
// practice sets it.
void setSyncPurgeHook(const Host& host, std::function<void(data::Connection&)> purge);

}  // namespace quorvo::host
