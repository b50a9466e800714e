#include "unit/x11/x_test_client.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

#include "unit/x11/x_session.h"

namespace quorvo::testing {

struct XTestClient::Impl {
  Display* display = nullptr;
  Window window = None;
  std::vector<KeyRecord> records;
};

XTestClient::XTestClient(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
}

XTestClient::~XTestClient() {
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool XTestClient::connected() const {
  return impl_->display != nullptr;
}

std::uint64_t XTestClient::showFocusedWindow(const std::string& instance,
                                             const std::string& className) {
  Display* d = impl_->display;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XClassHint hint;
  hint.res_name = const_cast<char*>(instance.c_str());
  hint.res_class = const_cast<char*>(className.c_str());
  XSetClassHint(d, w, &hint);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ExposureMask | StructureNotifyMask);
  XMapRaised(d, w);
  XSync(d, False);
  XEvent event;
  do {
    XNextEvent(d, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  impl_->window = w;
  impl_->records.clear();
  return w;
}

std::uint64_t XTestClient::focusChild() {
  Display* d = impl_->display;
  Window child = XCreateSimpleWindow(d, impl_->window, 5, 5, 50, 50, 0, 0, 0);
  XSelectInput(d, child, StructureNotifyMask);
  XMapWindow(d, child);
  XSync(d, False);
  XEvent event;
  do {
    XNextEvent(d, &event);
  } while (event.type != MapNotify || event.xmap.window != child);
  XSetInputFocus(d, child, RevertToParent, CurrentTime);
  XSync(d, False);
  return child;
}

void XTestClient::announceActiveWindow(std::uint64_t window) {
  Display* d = impl_->display;
  Window root = DefaultRootWindow(d);
  Window wm = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  auto set = [d](Window on, Atom property, Window value) {
    unsigned long v = value;
    XChangeProperty(d, on, property, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&v), 1);
  };
  set(wm, check, wm);
  set(root, check, wm);
  set(root, active, static_cast<Window>(window));
  XSync(d, False);
}

int XTestClient::lockedGroup() {
  XkbStateRec state{};
  XkbGetState(impl_->display, XkbUseCoreKbd, &state);
  return state.locked_group;
}

std::vector<KeyRecord> XTestClient::keys(std::size_t count, std::chrono::milliseconds cap) {
  Display* d = impl_->display;
  waitUntil(
      [&] {
        while (XPending(d) > 0) {
          XEvent event;
          XNextEvent(d, &event);
          if (event.type != KeyPress && event.type != KeyRelease) continue;
          KeyRecord r;
          r.press = event.type == KeyPress;
          r.group = XkbGroupForCoreState(event.xkey.state);
          auto code = static_cast<KeyCode>(event.xkey.keycode);
          KeySym sym = XkbKeycodeToKeysym(d, code, r.group, 0);
          // Keys with one group (the modifiers) read the same in every group.
          if (sym == NoSymbol) sym = XkbKeycodeToKeysym(d, code, 0, 0);
          const char* name = XKeysymToString(sym);
          r.key = name != nullptr ? name : "";
          r.control = (event.xkey.state & ControlMask) != 0;
          r.shift = (event.xkey.state & ShiftMask) != 0;
          r.alt = (event.xkey.state & Mod1Mask) != 0;
          impl_->records.push_back(r);
        }
        return impl_->records.size() >= count;
      },
      cap);
  return impl_->records;
}

void XTestClient::key(const std::string& keysymName, bool press) {
  Display* d = impl_->display;
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName.c_str()));
  XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
  XSync(d, False);
}

void XTestClient::takeClipboardSilently() {
  Display* d = impl_->display;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);
}

void XTestClient::grabControlShift(const std::string& keysymName) {
  Display* d = impl_->display;
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName.c_str()));
  XGrabKey(d, code, ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);
}

bool XTestClient::setLayouts(const std::string& display, const std::string& layouts) {
  return runCommand({"setxkbmap", "-display", display, "-layout", layouts}, {},
                    std::chrono::seconds(10));
}

}  // namespace quorvo::testing
