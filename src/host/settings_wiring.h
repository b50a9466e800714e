#pragma once

#include "host/host.h"

namespace quorvo::host {

// Settings' own commands beyond the settings store: sending feedback (and
// abandoning it when the dialog closes). Needs the frame and model wiring.
void installSettings(Host& host);

}  // namespace quorvo::host
