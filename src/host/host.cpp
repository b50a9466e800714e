#include "host/host.h"

#include "host/host_events.h"
#include "host/windows.h"

namespace quorvo::host {

Host::Host(config::AppContext ctx) : context(std::move(ctx)) {}
Host::~Host() = default;

}  // namespace quorvo::host
