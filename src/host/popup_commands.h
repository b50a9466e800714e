#pragma once

#include "host/host.h"

namespace quorvo::host {

// `show_popup` and `hide_popup`: the popup at the top-right corner of its
// monitor, above everything, without taking the focus.
void installPopupCommands(Host& host);

}  // namespace quorvo::host
