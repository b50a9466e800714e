#pragma once

#include "host/host.h"

namespace quorvo::host {

// Removes practice material that can no longer be practised: once in the background at start,
// and at the end of every completed sync run. Install after the learning and sync wiring.
void installPracticeMaterial(Host& host);

}  // namespace quorvo::host
