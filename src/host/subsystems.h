#pragma once

#include "host/host.h"

namespace quorvo::host {

// Builds each subsystem's core services and registers their commands and stores.
// Runs on the main thread after the windows exist and before `setup`.
void installSubsystems(Host& host);

}  // namespace quorvo::host
