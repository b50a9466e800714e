#pragma once

#include "host/host.h"

namespace quorvo::host {

// The logs window's side: the tail command it loads from, and "log://log" sent
// to the pages in batches, one script per window per main-loop turn, in order.
void installLogs(Host& host);

}  // namespace quorvo::host
