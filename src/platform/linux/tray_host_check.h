#pragma once

#include <functional>
#include <string>

namespace quorvo::platform {

// Whether the desktop shows tray icons at all: a StatusNotifier host registered with
// the session bus's watcher, or else an XEmbed system tray on the X display (the
// indicator falls back to one). `done` is called once, on the main loop's thread,
// with the answer and, when there is none, why (for the log). Never waits on the
// main thread: the bus is asked asynchronously, with a time-out.
void checkTrayHost(std::function<void(bool present, const std::string& why)> done);

}  // namespace quorvo::platform
