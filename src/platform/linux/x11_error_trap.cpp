#include "platform/linux/x11_error_trap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace quorvo::platform {
namespace {

struct Registry {
  std::mutex mutex;
  // Own connections; the value is the first error of a running trap, or -1
  // when no trap is set.
  std::map<Display*, int> own;
  XErrorHandler previous = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

int handleError(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.own.find(display);
    if (it != r.own.end()) {
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
    previous = r.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

// Called with the registry's lock held.
void installLocked(Registry& r) {
  XErrorHandler before = XSetErrorHandler(handleError);
  if (before != handleError) r.previous = before;
}

// An error comes before anything the server sends after its request: once what
// came in reaches the last request sent, every error so far has been handled and
// a sync would only add a round trip.
void syncUnanswered(Display* display) {
  if (LastKnownRequestProcessed(display) != NextRequest(display) - 1) XSync(display, False);
}

}  // namespace

void registerOwnX11Connection(Display* display) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.own[display] = -1;
  installLocked(r);
}

void unregisterOwnX11Connection(Display* display) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.own.erase(display);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  syncUnanswered(display_);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.own.find(display_);
  outer_ = it != r.own.end() ? it->second : -1;
  r.own[display_] = 0;
  installLocked(r);
}

X11ErrorTrap::~X11ErrorTrap() {
  syncUnanswered(display_);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.own.find(display_);
  if (it == r.own.end()) return;
  // The outer trap keeps its first error; the inner one's errors happened within it too.
  it->second = outer_ < 0 ? -1 : outer_ > 0 ? outer_ : it->second;
}

int X11ErrorTrap::sync() {
  syncUnanswered(display_);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.own.find(display_);
  return it != r.own.end() && it->second > 0 ? it->second : 0;
}

}  // namespace quorvo::platform
