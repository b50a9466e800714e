#include "platform/linux/x11_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {
namespace {

// A window's first WINDOW-typed value of `property`, when it has one.
std::optional<Window> windowProperty(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<Window> result;
  if (type == XA_WINDOW && format == 32 && count == 1) {
    result = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::string> windowClass(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return std::nullopt;
  std::string joined = std::string(hint.res_name != nullptr ? hint.res_name : "") + "." +
                       (hint.res_class != nullptr ? hint.res_class : "");
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return joined;
}

// The first window with WM_CLASS below `w` (a window manager's frame holds the
// client inside it), breadth first and not deep.
std::optional<Window> clientBelow(Display* d, Window w, int depth) {
  if (depth > 3) return std::nullopt;
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (windowClass(d, children[i])) found = children[i];
  }
  for (unsigned int i = 0; i < count && !found; ++i) found = clientBelow(d, children[i], depth + 1);
  if (children != nullptr) XFree(children);
  return found;
}

// Whether `w` was destroyed, as far as the events already here tell; takes its
// structure events out of the queue.
bool destroyedAsFarAsKnown(Display* d, Window w) {
  bool destroyed = false;
  XEvent event;
  while (XCheckWindowEvent(d, w, StructureNotifyMask, &event)) {
    if (event.type == DestroyNotify) destroyed = true;
  }
  return destroyed;
}

// The active window of a running window manager that follows the EWMH. With
// `verifiedWm`, a window manager's check window that named itself once is trusted
// until it is destroyed (its DestroyNotify is selected then), which saves asking
// for it and it again on every look-up.
std::optional<Window> activeWindow(Display* d, Window root, Window* verifiedWm) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  if (verifiedWm != nullptr && *verifiedWm != None) {
    // The reply of this read comes after every event sent before it: a destruction
    // of the check window is here by then.
    auto window = windowProperty(d, root, active);
    if (!destroyedAsFarAsKnown(d, *verifiedWm)) {
      if (!window || *window == None) return std::nullopt;
      return window;
    }
    *verifiedWm = None;
  }
  auto wm = windowProperty(d, root, check);
  // A stale property outlives a window manager that died: its child must name itself.
  if (!wm || *wm == None || windowProperty(d, *wm, check) != wm) return std::nullopt;
  if (verifiedWm != nullptr) {
    XSelectInput(d, *wm, StructureNotifyMask);
    *verifiedWm = *wm;
  }
  auto window = windowProperty(d, root, active);
  if (!window || *window == None) return std::nullopt;
  return window;
}

std::optional<FocusedWindow> lookUp(Display* d, std::optional<Window> active, bool withClass) {
  Window root = DefaultRootWindow(d);
  Window window = None;
  if (active) {
    window = *active;
  } else {
    int revert = 0;
    XGetInputFocus(d, &window, &revert);
    if (window == None || window == PointerRoot || window == root) return std::nullopt;
    // Walk up to the client window, or to the root's child when none names a class.
    for (;;) {
      if (windowClass(d, window)) break;
      Window rootOut = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(d, window, &rootOut, &parent, &children, &count) == 0) return std::nullopt;
      if (children != nullptr) XFree(children);
      if (parent == root || parent == None) {
        if (auto client = clientBelow(d, window, 0)) window = *client;
        break;
      }
      window = parent;
    }
  }
  FocusedWindow focused;
  focused.id = window;
  if (withClass) focused.windowClass = windowClass(d, window).value_or("");
  return focused;
}

std::optional<FocusedWindow> lookUpOn(Display* d, Window* verifiedWm, bool withClass) {
  std::optional<Window> active;
  {
    X11ErrorTrap trap(d);
    active = activeWindow(d, DefaultRootWindow(d), verifiedWm);
    // A check window that is gone is a window manager that died: the input focus tells.
    if (trap.sync() != 0) {
      if (verifiedWm != nullptr) *verifiedWm = None;
      active.reset();
    }
  }
  X11ErrorTrap trap(d);
  auto focused = lookUp(d, active, withClass);
  // A window that vanished while it was being looked at answers nothing.
  if (trap.sync() != 0) return std::nullopt;
  return focused;
}

}  // namespace

std::optional<FocusedWindow> focusedWindowOn(Display* display) {
  return lookUpOn(display, nullptr, true);
}

std::optional<std::uint64_t> focusedWindowIdOn(Display* display, unsigned long& verifiedWm) {
  auto focused = lookUpOn(display, &verifiedWm, false);
  if (!focused) return std::nullopt;
  return focused->id;
}

std::variant<std::shared_ptr<X11Focus>, std::string> X11Focus::open(
    const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) {
    return "Cannot open the X display" + (displayName.empty() ? "" : " " + displayName);
  }
  registerOwnX11Connection(display);
  return std::shared_ptr<X11Focus>(new X11Focus(display));
}

X11Focus::~X11Focus() {
  unregisterOwnX11Connection(display_);
  XCloseDisplay(display_);
}

std::optional<FocusedWindow> X11Focus::lookUpHere(bool withClass) {
  std::lock_guard lock(mutex_);
  return lookUpOn(display_, &verifiedWm_, withClass);
}

std::optional<FocusedWindow> X11Focus::focusedWindow() {
  return lookUpHere(true);
}

std::optional<std::uint64_t> X11Focus::focusedWindowId() {
  auto focused = lookUpHere(false);
  if (!focused) return std::nullopt;
  return focused->id;
}

}  // namespace quorvo::platform
