#pragma once

#include <glib.h>

namespace quorvo::host {

// True on the process's first thread, the one that runs the GTK main loop.
bool isMainThread();

// Runs `function(data)` on the main thread, then `notify(data)`: at once when
// called there, else from the main loop at default priority. Never on the
// calling worker, also before the main loop has started.
void invokeOnMainThread(GSourceFunc function, gpointer data, GDestroyNotify notify);

}  // namespace quorvo::host
