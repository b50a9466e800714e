#pragma once

#include "host/host.h"

namespace quorvo::host {

// The History view's commands: the lists, a correction's errors, the repair of a
// saved entry and bulk vocabulary entry. Needs the learning and model wiring.
void installHistory(Host& host);

}  // namespace quorvo::host
