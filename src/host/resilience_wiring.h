#pragma once

#include "host/host.h"

namespace quorvo::host {

// Tells the learner, once, of what the program recovered from on its own: pages
// whose web process keeps ending, a settings file that could not be read.
void installResilience(Host& host);

}  // namespace quorvo::host
