#pragma once

#include "host/host.h"

namespace quorvo::host {

// The shell plugin commands the pages call that no other part serves: the
// program's version, the locale, opening web links, events to one window,
// reading the clipboard and dragging a window.
void registerPluginCommands(Host& host);

}  // namespace quorvo::host
