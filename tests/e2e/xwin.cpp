// Small X11 probe for the end-to-end tests: finds the program's windows by their
// role (the window label) and reports or changes them as a window manager would.
//   xwin visible <role>     prints 1 when a window of that role is mapped, else 0
//   xwin close <role>       sends the window a close request (WM_DELETE_WINDOW)
//   xwin geometry <role>    prints "x y width height" of the window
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
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xwin visible|close|geometry ROLE\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xwin: no display\n");
    return 2;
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
