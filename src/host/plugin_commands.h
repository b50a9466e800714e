#pragma once

#include "host/host.h"

namespace quorvo::host {

// The shell plugin commands the pages call that no other part serves: the
// program's version, the locale, opening web links, events to one window,
// reading the clipboard. Dragging belongs to the layout commands.
void registerPluginCommands(Host& host);

}  // namespace quorvo::host
