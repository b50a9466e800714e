#pragma once

#include "host/host.h"

namespace quorvo::host {

// The updater: its store for the pages and the commands "main" drives it with.
void installUpdates(Host& host);

// After the ordinary exit work: when an installed update asked for a restart,
// the program file starts again in this process with the same arguments. Returns
// only when that failed (the failure is logged).
void restartIntoUpdateIfRequested();

}  // namespace quorvo::host
