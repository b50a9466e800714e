// Small X11 probe for the end-to-end tests: finds the program's windows by their
// role (the window label) and reports or changes them as a window manager would.
//   xwin visible <role>     prints 1 when a window of that role is mapped, else 0
//   xwin close <role>       sends the window a close request (WM_DELETE_WINDOW)
//   xwin geometry <role>    prints "x y width height" of the window
//   xwin focus              prints the role (or name) of the window with the keyboard focus
//   xwin hold <role>        maps a window of that role, gives it the focus and keeps it open
//   xwin focus-to <role>    gives the keyboard focus to the window of that role
//   xwin xembed             prints "x y width height" of the icon embedded in an XEmbed tray
//   xwin typed <TYPE>       prints "x y width height" of the shown window whose
//                           _NET_WM_WINDOW_TYPE is _NET_WM_WINDOW_TYPE_<TYPE> (POPUP_MENU, TOOLTIP)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::string property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      !data) {
    return {};
  }
  std::string value(reinterpret_cast<char*>(data), count);
  XFree(data);
  return value;
}

void collect(Display* d, Window w, const std::string& role, std::vector<Window>& out) {
  if (property(d, w, "WM_WINDOW_ROLE") == role) out.push_back(w);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) collect(d, children[i], role, out);
  if (children) XFree(children);
}
bool viewable(Display* d, Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

bool hasAtom(Display* d, Window w, const char* property, const std::string& value) {
  Atom name = XInternAtom(d, property, True);
  Atom wanted = XInternAtom(d, value.c_str(), True);
  if (name == None || wanted == None) return false;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return false;
  }
  bool found = false;
  for (unsigned long i = 0; i < count; ++i)
    found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
  XFree(data);
  return found;
}

// The first shown window below `w` that `match` accepts.
template <typename Match>
Window findShown(Display* d, Window w, Match match) {
  if (match(w) && viewable(d, w)) return w;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
  Window found = None;
  for (unsigned int i = 0; i < n && found == None; ++i) found = findShown(d, children[i], match);
  if (children) XFree(children);
  return found;
}

int printGeometry(Display* d, Window w) {
  if (w == None) return 1;
  Window child;
  int x = 0, y = 0;
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  std::printf("%d %d %d %d\n", x, y, attrs.width, attrs.height);
  return 0;
}

// The focused window's role or name, looking up through its parents.
int printFocus(Display* d) {
  Window w;
  int revert;
  XGetInputFocus(d, &w, &revert);
  while (w != None && w != PointerRoot && w != DefaultRootWindow(d)) {
    std::string role = property(d, w, "WM_WINDOW_ROLE");
    if (role.empty()) role = property(d, w, "WM_NAME");
    if (!role.empty()) {
      std::printf("%s\n", role.c_str());
      return 0;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    w = parent;
  }
  std::printf("none\n");
  return 0;
}

// A stand-in for the application the learner types in. Runs until killed.
int hold(Display* d, const char* role) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, 0, 0xffffff);
  XStoreName(d, w, role);
  XChangeProperty(d, w, XInternAtom(d, "WM_WINDOW_ROLE", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(role),
                  static_cast<int>(std::strlen(role)));
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XSelectInput(d, w, StructureNotifyMask | FocusChangeMask);
  XMapWindow(d, w);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify) {
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      XFlush(d);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: xwin visible|close|geometry|hold ROLE, or xwin focus\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xwin: no display\n");
    return 2;
  }
  // Windows come and go while the tree is walked (a tooltip, a menu): one gone is skipped.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (std::string(argv[1]) == "focus") return printFocus(d);
  if (std::string(argv[1]) == "xembed") {
    Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    return printGeometry(d, findShown(d, DefaultRootWindow(d), [&](Window w) {
                           Atom type;
                           int format;
                           unsigned long count, after;
                           unsigned char* data = nullptr;
                           const bool has =
                               XGetWindowProperty(d, w, info, 0, 2, False, AnyPropertyType, &type,
                                                  &format, &count, &after, &data) == Success &&
                               data;
                           if (data) XFree(data);
                           // Embedded: its parent is the tray's, not the root window.
                           Window root, parent, *children = nullptr;
                           unsigned int n = 0;
                           if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
                           if (children) XFree(children);
                           return has && parent != root;
                         }));
  }
  if (argc != 3) return 2;
  if (std::string(argv[1]) == "hold") return hold(d, argv[2]);
  if (std::string(argv[1]) == "typed") {
    const std::string type = std::string("_NET_WM_WINDOW_TYPE_") + argv[2];
    return printGeometry(d, findShown(d, DefaultRootWindow(d), [&](Window w) {
                           return hasAtom(d, w, "_NET_WM_WINDOW_TYPE", type);
                         }));
  }
  std::vector<Window> found;
  collect(d, DefaultRootWindow(d), argv[2], found);
  const std::string verb = argv[1];
  int rc = 0;
  if (verb == "visible") {
    int mapped = 0;
    for (Window w : found) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) mapped = 1;
    }
    std::printf("%d\n", mapped);
  } else if (verb == "close") {
    if (found.empty()) {
      rc = 1;
    }
    for (Window w : found) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &ev);
    }
    XFlush(d);
  } else if (verb == "focus-to") {
    if (found.empty()) rc = 1;
    for (Window w : found) {
      XRaiseWindow(d, w);
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
    XFlush(d);
  } else if (verb == "geometry") {
    if (found.empty()) {
      rc = 1;
    } else {
      Window child;
      int x = 0, y = 0;
      XWindowAttributes attrs;
      XGetWindowAttributes(d, found.front(), &attrs);
      XTranslateCoordinates(d, found.front(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
      std::printf("%d %d %d %d\n", x, y, attrs.width, attrs.height);
    }
  } else {
    rc = 2;
  }
  XCloseDisplay(d);
  return rc;
}
