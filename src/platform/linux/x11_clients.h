#pragma once

#include <X11/Xlib.h>

#include <optional>

namespace quorvo::platform {

// The part of a resource id (a window, a pixmap) that names the client connection
// that made it: two windows with the same answer belong to one connection. The
// server hands every client the same mask, so `display` may be any connection to it.
XID x11ClientOf(Display* display, XID resource);

// The X-Resource extension's major opcode on `display`; nothing when the server has
// no such extension. A round trip: ask once per connection and keep the answer.
std::optional<int> x11ResourceOpcode(Display* display);

// The process id of the local client that made `resource`, as the server knows it
// (X-Resource extension, whose opcode `resourceOpcode` is); nothing for a remote
// client or an unknown resource. Only the client part of `resource` is looked at, so
// a window that is gone still names its process while the connection lives. Run with
// an error trap in place.
std::optional<long> x11ClientPid(Display* display, int resourceOpcode, XID resource);

// Whether two resources belong to one application: one connection, or two
// connections of the same local process (some toolkits serve the clipboard from a
// connection of its own). Without the extension (`resourceOpcode` empty) only the
// connection tells.
bool x11SameApplication(Display* display, std::optional<int> resourceOpcode, XID a, XID b);

}  // namespace quorvo::platform
