#pragma once

#include "host/host.h"

namespace quorvo::host {

// The window commands of the page's drag regions: plugin:window|start_dragging moves
// the calling window while the primary button that pressed the region is still down;
// plugin:window|internal_toggle_maximize maximizes or restores it.
void installLayoutCommands(Host& host);

}  // namespace quorvo::host
