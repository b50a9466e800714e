#pragma once

#include "host/host.h"

namespace quorvo::host {

// The window and clipboard calls the page makes of the shell: show and focus a
// window (its own by default), follow a light or dark theme, write clipboard text.
void registerWindowCommands(Host& host);

}  // namespace quorvo::host
