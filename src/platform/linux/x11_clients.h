#pragma once

#include <X11/Xlib.h>

#include <optional>

namespace quorvo::platform {

// The part of a resource id (a window, a pixmap) that names the client connection
// that made it: two windows with the same answer belong to one connection. The
// server hands every client the same mask, so `display` may be any connection to it.
XID x11ClientOf(Display* display, XID resource);

// The process id of the local client that made `resource`, as the server knows it
// (X-Resource extension); nothing for a remote client, an unknown resource or a
// server without the extension. Run with an error trap in place.
std::optional<long> x11ClientPid(Display* display, XID resource);

// Whether two resources belong to one application: one connection, or two
// connections of the same local process (some toolkits serve the clipboard from a
// connection of its own).
bool x11SameApplication(Display* display, XID a, XID b);

}  // namespace quorvo::platform
