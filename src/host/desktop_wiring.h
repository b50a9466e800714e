#pragma once

#include <cstdint>

#include "host/host.h"

namespace quorvo::host {

// The desktop's global hotkeys and the commands that register them from Settings
// ("hotkeys_register", "hotkeys_unregister"; the main window only).
void installDesktop(Host& host);

// Once the windows and the tray exist: tray labels in the interface language (kept
// in step with it), the correct and look-up hotkeys, each on its own (a hotkey that
// cannot be had is reported and leaves the rest working), and the popup's Escape
// while the popup shows.
void startDesktop(Host& host);

// A profile chosen in the tray menu.
void onTraySwitchProfile(Host& host, std::int64_t id);

}  // namespace quorvo::host
