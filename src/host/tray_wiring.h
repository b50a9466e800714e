#pragma once

#include <string>

#include "host/host.h"

namespace quorvo::host {

// The tray, the credential store's commands and the popup's commands: creates
// the tray model (built later by `setup`) and registers their commands.
void installTray(Host& host);

// A chosen tray menu item: opens a page of "main", the logs window, switches the
// profile or quits. Never fails outward; failures are logged as warnings.
void on_tray_menu_event(Host& host, const std::string& id);

// A program that starts hidden in the tray shows nothing on a desktop without a
// tray (GNOME without an extension, a bare window manager): there the main window
// is shown at start, as at a first start, and the log says why. Asks the session
// bus without waiting; called once the tray icon is built.
void showMainWithoutTrayHost(Host& host);

}  // namespace quorvo::host
