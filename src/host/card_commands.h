#pragma once

#include "host/host.h"

namespace quorvo::host {

// What the popup's cards write: the alternative the learner copied, the
// look-up candidates saved for practice, and the re-check of a look-up's
// candidates against its selection before they are offered.
void installCardCommands(Host& host);

}  // namespace quorvo::host
