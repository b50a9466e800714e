#pragma once

#include "host/host.h"

namespace quorvo::host {

// The host's own commands: the log reader, the keepalive, the protocol sleep,
// the accessibility commands, and the page's log, event and deep-link calls.
void registerNativeCommands(Host& host);

}  // namespace quorvo::host
