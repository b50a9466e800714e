/*
 * Constructs the host and ends the GTK main loop.
 */
#include "host/host.h"

#include <gtk/gtk.h>

#include "host/exit_watch.h"
#include "host/host_events.h"
#include "host/windows.h"

namespace quorvo::host {

Host::Host(config::AppContext ctx) : context(std::move(ctx)) {}
Host::~Host() = default;

void quit(Host& host) {
  // Begun first, so a stalled geometry save is already bounded.
  if (host.exitWatch) host.exitWatch->begin({});
  host.windows->saveGeometry();
  gtk_main_quit();
}

}  // namespace quorvo::host
