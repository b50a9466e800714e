#pragma once

typedef struct _XDisplay Display;

namespace quorvo::platform {

// X errors on the program's own desktop connections (clipboard, keys, focus,
// hotkeys) never end the process: they are ignored, or collected while a trap
// is set. Errors on other connections (GTK's) go to the handler that was there
// before, which is kept. The handler is (re)installed when a connection is
// registered and whenever a trap is set, so a toolkit that replaced it at start
// still reaches its own.
void registerOwnX11Connection(Display* display);
void unregisterOwnX11Connection(Display* display);

// Collects the errors of one connection while it lives, on the thread that uses the
// connection. Traps nest: an inner one sees only its own errors, and the outer one
// still sees its earlier ones and the inner one's after it ends.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until every request sent so far has answered (a round trip unless the
  // last one already has), then the first error code seen since the trap was set
  // (0: none).
  int sync();

 private:
  Display* display_;
  // The outer trap's first error (-1: no outer trap).
  int outer_ = -1;
};

}  // namespace quorvo::platform
