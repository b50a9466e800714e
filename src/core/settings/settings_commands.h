#pragma once

#include <memory>

#include "core/app/worker_pool.h"
#include "core/commands/command_table.h"
#include "core/settings/settings.h"

namespace quorvo::settings {

// `settings_set` {key, value}: sets one preference and saves the file; answers null,
// or the failure text with the old value still in force. The interface language
// has its own command, as every window must follow it. `workers` may be null
// (the save then runs on the caller's thread).
void addSettingsCommands(commands::CommandTable& table, std::shared_ptr<Settings> settings,
                         WorkerPool* workers);

}  // namespace quorvo::settings
