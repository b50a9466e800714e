#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/ports/focus_port.h"

typedef struct _XDisplay Display;

namespace quorvo::platform {

// The focused top-level window on `display`: the window manager's active
// window when one runs, else the input focus walked up to the client window
// (the one with WM_CLASS) or the top-level child of the root. For callers that
// own the connection (the hotkeys check it while the keyboard waits).
std::optional<FocusedWindow> focusedWindowOn(Display* display);

// The focused window's id alone, for a connection that looks it up often (the
// clipboard's, at every take): the window manager's check window, once it named
// itself, is kept in `verifiedWm` and trusted until it is destroyed, which saves
// three round trips a look-up. A caller whose loop takes events off the queue sets
// `verifiedWm` back to 0 when it sees that window's DestroyNotify.
std::optional<std::uint64_t> focusedWindowIdOn(Display* display, unsigned long& verifiedWm);

// The same on a connection of its own; thread-safe.
class X11Focus : public FocusPort {
 public:
  static std::variant<std::shared_ptr<X11Focus>, std::string> open(
      const std::string& displayName = {});
  ~X11Focus() override;
  X11Focus(const X11Focus&) = delete;
  X11Focus& operator=(const X11Focus&) = delete;

  std::optional<FocusedWindow> focusedWindow() override;
  std::optional<std::uint64_t> focusedWindowId() override;

 private:
  explicit X11Focus(Display* display) : display_(display) {}
  std::optional<FocusedWindow> lookUpHere(bool withClass);
  std::mutex mutex_;
  Display* display_;
  // The window manager's check window once it named itself (0: none yet).
  unsigned long verifiedWm_ = 0;
};

}  // namespace quorvo::platform
