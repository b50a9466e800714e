#include "host/host.h"

#include <gtk/gtk.h>

#include "host/host_events.h"
#include "host/windows.h"

namespace quorvo::host {

Host::Host(config::AppContext ctx) : context(std::move(ctx)) {}
Host::~Host() = default;

void quit(Host& host) {
  host.windows->saveGeometry();
  gtk_main_quit();
}

}  // namespace quorvo::host
