#pragma once

#include "core/commands/command_table.h"
#include "host/windows.h"

namespace quorvo::host {

// Carries the pages' `invoke` calls into the command table and the answers back,
// on the main thread, whichever thread completes them.
void connectBridge(WindowManager& windows, const commands::CommandTable& table);

}  // namespace quorvo::host
