/*
 * Drives an X server from tests through Xlib: XTestClient holds one connection, maps and focuses
 * windows, injects keys and buttons through XTest, records the key events it receives, edits the
 * keymap and XKB group, and reads or takes CLIPBOARD. Two selection actors each open their own
 * connection and handle it on a background thread: FakeClipboardManager owns CLIPBOARD_MANAGER and
 * on SAVE_TARGETS copies the clipboard with one MULTIPLE conversion, then serves the copy as
 * owner; ScriptedOwner owns CLIPBOARD and answers per a Script, with INCR pieces, pauses, refusals
 * and delayed answers. Tests read their atomic counters from their own thread.
 */
#include "unit/x11/x_test_client.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "unit/x11/x_session.h"

namespace quorvo::testing {

namespace {

// A clipboard manager as Xfce's, MATE's and Cinnamon's work, small: asked to save, it
// converts every listed target in one MULTIPLE request, then owns the clipboard and
// serves what it saved. A refused MULTIPLE is a failed save, answered as one.
class FakeClipboardManager {
 public:
  // A connection of its own keeps its events apart from the test client's; taking
  // CLIPBOARD_MANAGER and syncing before the thread starts makes the ownership visible to the
  // server before the constructor returns.
  FakeClipboardManager(const std::string& display, ClipboardManagerScript script)
      : script_(script) {
    display_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    saveTargets_ = XInternAtom(display_, "SAVE_TARGETS", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    property_ = XInternAtom(display_, "FAKE_MANAGER_DATA", False);
    multiple_ = XInternAtom(display_, "MULTIPLE", False);
    atomPair_ = XInternAtom(display_, "ATOM_PAIR", False);
    XSetSelectionOwner(display_, manager_, window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  // Every wait loop checks stop_ within about 20 ms, so join returns even while a save is in
  // progress.
  ~FakeClipboardManager() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  int saves() const { return saves_; }

 private:
  // Returns a queued event first; with none queued it returns an empty event once stop_ is set,
  // else waits up to 20 ms for the socket and checks again. Callers test stop_ after each call, so
  // the empty event is never handled.
  XEvent next() {
    for (;;) {
      if (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        return event;
      }
      if (stop_) return XEvent{};
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }

  // Property None in the SelectionNotify means refusal; the flush is needed because the loop may
  // block in poll next.
  void reply(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    notify.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(display_);
  }

  // One MULTIPLE conversion of `wanted` from the clipboard's owner; small content only.
  // Nothing when the owner refused it.
  std::optional<std::map<Atom, std::pair<Atom, std::string>>> fetchAll(
      const std::vector<Atom>& wanted) {
    // Builds the MULTIPLE parameter as (target, property) pairs: wanted {TARGETS, UTF8_STRING}
    // gives [TARGETS, FAKE_MANAGER_0, UTF8_STRING, FAKE_MANAGER_1]. Per ICCCM the owner writes
    // each target into its property and replaces the target atom of a pair it cannot convert with
    // None.
    std::vector<long> pairs;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      const std::string name = "FAKE_MANAGER_" + std::to_string(k);
      pairs.push_back(static_cast<long>(wanted[k]));
      pairs.push_back(static_cast<long>(XInternAtom(display_, name.c_str(), False)));
    }
    // Format 32 data is passed as longs, as Xlib expects.
    XChangeProperty(display_, window_, property_, atomPair_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(display_, clipboard_, multiple_, property_, window_, CurrentTime);
    XFlush(display_);
    // This thread cannot serve while it waits, so any request arriving meanwhile is refused; a
    // SelectionNotify with property None is the owner refusing MULTIPLE.
    for (;;) {
      XEvent event = next();
      if (stop_) return std::nullopt;
      if (event.type == SelectionRequest) {
        reply(event.xselectionrequest, None);
        continue;
      }
      if (event.type != SelectionNotify) continue;
      if (event.xselection.property == None) return std::nullopt;
      break;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reading with delete True removes the parameter; 1024 longs allow 512 pairs.
    XGetWindowProperty(display_, window_, property_, 0, 1024, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::vector<long> answered;
    if (data != nullptr) {
      auto* values = reinterpret_cast<long*>(data);
      answered.assign(values, values + count);
      XFree(data);
    }
    std::map<Atom, std::pair<Atom, std::string>> saved;
    // Steps over pairs; an odd trailing value is ignored.
    for (std::size_t k = 0; k + 1 < answered.size(); k += 2) {
      if (answered[k] == None) continue;
      unsigned char* bytes = nullptr;
      Atom bytesType = None;
      // Each content property is read and deleted; its type is kept so serve answers with the same
      // type.
      XGetWindowProperty(display_, window_, static_cast<Atom>(answered[k + 1]), 0, 1 << 20, True,
                         AnyPropertyType, &bytesType, &format, &count, &after, &bytes);
      if (bytes == nullptr) continue;
      saved[static_cast<Atom>(answered[k])] = {bytesType,
                                               std::string(reinterpret_cast<char*>(bytes), count)};
      XFree(bytes);
    }
    return saved;
  }

  // Asks the clipboard's owner for its TARGETS and waits for the answer.
  void askTargets() {
    // The answer is waited for and its property deleted, but its content is not used.
    XConvertSelection(display_, clipboard_, targets_, property_, window_, CurrentTime);
    XFlush(display_);
    for (;;) {
      XEvent event = next();
      if (stop_) return;
      if (event.type == SelectionRequest) {
        reply(event.xselectionrequest, None);
        continue;
      }
      if (event.type != SelectionNotify) continue;
      XDeleteProperty(display_, window_, property_);
      return;
    }
  }

  // Sleeps in 10 ms steps so stop_ cuts the pause short.
  void pause(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // With asks 3 and askEvery 100 ms, TARGETS is asked three times, 100 ms apart, before the save
  // goes on; with asks 0 none is asked.
  void save(const XSelectionRequestEvent& request) {
    for (int k = 0; k < script_.asks && !stop_; ++k) {
      if (k > 0) pause(script_.askEvery);
      askTargets();
    }
    if (!script_.saves) return;  // stuck: the request is never answered
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> wanted;
    // The requestor's property lists the targets as ATOMs and is left in place; a missing property
    // or another type leaves wanted empty, and MULTIPLE then goes out with no pairs.
    if (request.property != None &&
        XGetWindowProperty(display_, request.requestor, request.property, 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      // 32-bit property items come back as unsigned long, the width of Atom.
      auto* atoms = reinterpret_cast<unsigned long*>(data);
      wanted.assign(atoms, atoms + count);
    }
    if (data != nullptr) XFree(data);
    auto saved = fetchAll(wanted);
    if (!saved) {
      reply(request, None);
      return;
    }
    saved_ = std::move(*saved);
    // Only a successful copy makes this manager the CLIPBOARD owner; the previous owner then gets
    // SelectionClear, and later CLIPBOARD requests reach serve.
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    ++saves_;
    // Answering with the request's own property reports a completed save.
    reply(request, request.property);
  }

  // TARGETS lists TARGETS plus each saved target; a saved target is written as 8-bit data in its
  // saved type; any other target is refused.
  void serve(const XSelectionRequestEvent& request) {
    if (request.target == targets_) {
      std::vector<unsigned long> list = {targets_};
      for (const auto& [target, content] : saved_) list.push_back(target);
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply(request, request.property);
      return;
    }
    auto it = saved_.find(request.target);
    if (it == saved_.end()) {
      reply(request, None);
      return;
    }
    XChangeProperty(display_, request.requestor, request.property, it->second.first, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->second.second.data()),
                    static_cast<int>(it->second.second.size()));
    reply(request, request.property);
  }

  // A save runs inline on this thread, so requests that arrive meanwhile are refused inside
  // fetchAll or askTargets.
  void run() {
    while (!stop_) {
      XEvent event = next();
      if (stop_) break;
      if (event.type != SelectionRequest) continue;
      const auto& request = event.xselectionrequest;
      if (request.selection == manager_ && request.target == saveTargets_) {
        save(request);
      } else if (request.selection == clipboard_) {
        serve(request);
      } else {
        reply(request, None);
      }
    }
  }

  ClipboardManagerScript script_;
  Display* display_;
  Window window_;
  Atom clipboard_, manager_, saveTargets_, targets_, property_, multiple_, atomPair_;
  // Target to (type, bytes) of the last successful save, replaced whole each time.
  std::map<Atom, std::pair<Atom, std::string>> saved_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> saves_ = 0;
  std::thread thread_;
};

}  // namespace

// records grows across keys() calls until showFocusedWindow clears it; wm is the window from
// announceActiveWindow, None when there is none.
struct XTestClient::Impl {
  Display* display = nullptr;
  Window window = None;
  std::vector<KeyRecord> records;
  std::string displayName;
  std::unique_ptr<FakeClipboardManager> manager;
  Window wm = None;
};

// A failed open leaves display null, which connected() reports; the other methods use the
// connection without checking.
XTestClient::XTestClient(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
  impl_->displayName = display;
}

// The manager's thread is joined, and its own connection closed, before this connection closes.
XTestClient::~XTestClient() {
  impl_->manager.reset();
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool XTestClient::connected() const {
  return impl_->display != nullptr;
}

// Focus is set only after MapNotify, since XSetInputFocus on an unviewable window fails with
// BadMatch; events read in this loop are dropped, and clearing records drops key events from
// earlier windows.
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

// Needs showFocusedWindow first. The child selects no key events, so key events on it propagate to
// the parent, which selected them, and keys() still sees them.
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

// Imitates an EWMH window manager: a 1x1 window whose _NET_SUPPORTING_WM_CHECK names itself, the
// root's same property naming it, and the root's _NET_ACTIVE_WINDOW naming `window`. The previous
// check window is destroyed only after the new one is in place, so the root never names a
// destroyed one.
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
  if (impl_->wm != None) XDestroyWindow(d, impl_->wm);
  impl_->wm = wm;
  XSync(d, False);
}

// Destroying the check window leaves the root's properties naming a window that no longer exists,
// as after a window manager exits.
void XTestClient::endWindowManager() {
  if (impl_->wm == None) return;
  XDestroyWindow(impl_->display, impl_->wm);
  impl_->wm = None;
  XSync(impl_->display, False);
}

// Group 0 is the first layout of the core keyboard.
int XTestClient::lockedGroup() {
  XkbStateRec state{};
  XkbGetState(impl_->display, XkbUseCoreKbd, &state);
  return state.locked_group;
}

void XTestClient::lockGroup(int group) {
  XkbLockGroup(impl_->display, XkbUseCoreKbd, static_cast<unsigned int>(group));
  XSync(impl_->display, False);
}

// Drains every queued event, keeping only key events, until at least `count` records exist or
// `cap` ends; the answer holds all records so far, which may be fewer than count.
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
          // With group 1 locked, the keysym is looked up in group 1 at level 0, so the recorded
          // name ignores Shift, which is recorded apart.
          r.group = XkbGroupForCoreState(event.xkey.state);
          auto code = static_cast<KeyCode>(event.xkey.keycode);
          KeySym sym = XkbKeycodeToKeysym(d, code, r.group, 0);
          // Keys with one group (the modifiers) read the same in every group.
          if (sym == NoSymbol) sym = XkbKeycodeToKeysym(d, code, 0, 0);
          const char* name = XKeysymToString(sym);
          // A keysym without a name is recorded as an empty string.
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
  // Reads the news of a keymap another client changed, so the lookup follows it.
  XSync(d, False);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName.c_str()));
  // XSync returns after the server has handled the fake event.
  XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
  XSync(d, False);
}

// Returns the first slave keyboard whose 8-bit XTEST Device mark, first byte nonzero, matches
// `simulated`, or -1; a device without the property counts as not simulated.
int XTestClient::keyboardDevice(bool simulated) {
  Display* d = impl_->display;
  const Atom marked = XInternAtom(d, "XTEST Device", False);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
  int id = -1;
  for (int k = 0; k < count && id < 0; ++k) {
    if (devices[k].use != XISlaveKeyboard) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XIGetProperty(d, devices[k].deviceid, marked, 0, 1, False, AnyPropertyType, &type, &format,
                  &items, &after, &data);
    const bool isSimulated = data != nullptr && format == 8 && items > 0 && data[0] != 0;
    if (isSimulated == simulated) id = devices[k].deviceid;
    if (data != nullptr) XFree(data);
  }
  XIFreeDeviceInfo(devices);
  return id;
}

void XTestClient::deviceKey(const std::string& keysymName, bool press) {
  Display* d = impl_->display;
  XSync(d, False);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName.c_str()));
  // The first keyboard that the server does not mark as XTest's.
  const int id = keyboardDevice(false);
  if (id < 0) return;
  XDevice* device = XOpenDevice(d, static_cast<XID>(id));
  if (device == nullptr) return;
  // When no such keyboard exists or it cannot be opened, nothing is sent.
  XTestFakeDeviceKeyEvent(d, device, code, press ? True : False, nullptr, 0, CurrentTime);
  XCloseDevice(d, device);
  XSync(d, False);
}

void XTestClient::button(unsigned int number, bool press) {
  Display* d = impl_->display;
  XTestFakeButtonEvent(d, number, press ? True : False, CurrentTime);
  XSync(d, False);
}

// Takes CLIPBOARD with a fresh window that never answers, since no code here reads its requests;
// the former owner gets SelectionClear, and the window is not destroyed, so ownership lasts until
// this connection closes.
void XTestClient::takeClipboardSilently() {
  Display* d = impl_->display;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);
}

// None (0) when no client owns the selection.
std::uint64_t XTestClient::selectionOwner(const std::string& selection) {
  Display* d = impl_->display;
  return XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
}

// Asks for UTF8_STRING into a fresh window and waits up to `cap`; nothing when no answer came, the
// owner refused, or the property could not be read. `time` is the request timestamp, 0 being
// CurrentTime.
std::optional<std::string> XTestClient::readClipboard(std::chrono::milliseconds cap,
                                                      std::uint64_t time) {
  Display* d = impl_->display;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom property = XInternAtom(d, "TEST_CLIENT_PASTE", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                    property, w, static_cast<Time>(time));
  XFlush(d);
  std::optional<std::string> text;
  XEvent event;
  const bool answered =
      waitUntil([&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &event) == True; }, cap);
  if (answered && event.xselection.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reading with delete True removes the property, which per ICCCM tells the owner the data was
    // taken.
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      text = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
  }
  // Once the window is destroyed, a late answer goes to a window that no longer exists.
  XDestroyWindow(d, w);
  XSync(d, False);
  return text;
}

// The grab matches only exactly Control+Shift, so a press with Lock or Mod2 also set is not
// grabbed; a matching press goes to this client instead of the focused window.
void XTestClient::grabControlShift(const std::string& keysymName) {
  Display* d = impl_->display;
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName.c_str()));
  XGrabKey(d, code, ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);
}

void XTestClient::startClipboardManager(ClipboardManagerScript script) {
  // The new manager is built, taking CLIPBOARD_MANAGER, before the old one is destroyed.
  impl_->manager = std::make_unique<FakeClipboardManager>(impl_->displayName, script);
}

int XTestClient::clipboardManagerSaves() const {
  return impl_->manager ? impl_->manager->saves() : 0;
}

// Exchanges the whole keysym rows of both keycodes; both rows are fetched before either changes,
// and one perKey serves both since the core map has one width for every keycode.
void XTestClient::swapKeys(const std::string& first, const std::string& second) {
  Display* d = impl_->display;
  KeyCode a = XKeysymToKeycode(d, XStringToKeysym(first.c_str()));
  KeyCode b = XKeysymToKeycode(d, XStringToKeysym(second.c_str()));
  int perKey = 0;
  KeySym* symsA = XGetKeyboardMapping(d, a, 1, &perKey);
  KeySym* symsB = XGetKeyboardMapping(d, b, 1, &perKey);
  XChangeKeyboardMapping(d, a, perKey, symsB, 1);
  XChangeKeyboardMapping(d, b, perKey, symsA, 1);
  XFree(symsA);
  XFree(symsB);
  XSync(d, False);
}

// Layouts "us,de" and options "grp:alt_shift_toggle" run `setxkbmap -display D -layout us,de
// -option "" -option grp:alt_shift_toggle`; true only for exit status 0 within 10 s.
bool XTestClient::setLayouts(const std::string& display, const std::string& layouts,
                             const std::string& options) {
  // An empty option first drops the options set before, which setxkbmap would keep.
  std::vector<std::string> argv = {"setxkbmap", "-display", display, "-layout",
                                   layouts,     "-option",  ""};
  if (!options.empty()) argv.insert(argv.end(), {"-option", options});
  return runCommand(argv, {}, std::chrono::seconds(10));
}

struct ScriptedOwner::Impl {
  // One INCR transfer, matched by requestor and property; bytes points into script.targets, which
  // is not changed after construction.
  struct Send {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    const std::string* bytes = nullptr;
    std::size_t offset = 0;
    // Non-empty pieces sent so far, compared with script.pauseAfter.
    int pieces = 0;
    bool paused = false;
    std::chrono::steady_clock::time_point pausedUntil;
    // The requestor deleted the last piece while the transfer stood still.
    bool asked = false;
    // 1 for the owner's first incremental transfer, and so on.
    int index = 0;
  };

  Display* display = nullptr;
  Window window = None;
  Atom clipboard = None, targets = None, incr = None;
  Script script;
  // Target atom to its index in script.targets.
  std::map<Atom, std::size_t> byAtom;
  std::vector<Send> sends;
  std::atomic<bool> owning{false};
  std::atomic<bool> stop{false};
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  std::atomic<int> lateAnswered{0};
  // Held requests with the time each one becomes due.
  std::vector<std::pair<std::chrono::steady_clock::time_point, XSelectionRequestEvent>> late;
  std::thread thread;

  // Does not flush; run flushes once per pass.
  void notify(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = property;
    reply.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void answer(const XSelectionRequestEvent& request) {
    // A requestor giving None as property gets the target atom as property, per ICCCM.
    const Atom property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
      std::vector<Atom> list = {targets};
      for (const auto& [atom, index] : byAtom) list.push_back(atom);
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      notify(request, property);
      return;
    }
    auto found = byAtom.find(request.target);
    if (found == byAtom.end()) {
      notify(request, None);
      return;
    }
    // The first lateAnswers content requests wait answerDelay; lateAnswers 1 delays only the
    // first, and refusals and INCR apply when it is served.
    if (script.lateAnswers > 0) {
      --script.lateAnswers;
      late.emplace_back(std::chrono::steady_clock::now() + script.answerDelay, request);
      return;
    }
    serve(request, property, found->second);
  }

  void serve(const XSelectionRequestEvent& request, Atom property, std::size_t index) {
    const auto& [name, bytes] = script.targets[index];
    // Refusals count down per target: {UTF8_STRING: 2} refuses its first two requests, then
    // serves.
    if (auto refusal = script.refusals.find(name);
        refusal != script.refusals.end() && refusal->second > 0) {
      --refusal->second;
      notify(request, None);
      return;
    }
    // Content up to script.piece bytes goes out in one property; larger content starts INCR, whose
    // type INCR property carries script.announce if nonzero, else the real length. With piece 4096
    // and 10000 bytes, pieces of 4096, 4096, 1808 and 0 bytes follow, one per delete.
    if (bytes.size() <= script.piece) {
      XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
      notify(request, property);
      return;
    }
    // This lets this connection see the requestor's deletes that pace the transfer.
    XSelectInput(display, request.requestor, PropertyChangeMask);
    long size = static_cast<long>(script.announce != 0 ? script.announce : bytes.size());
    XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    Send send;
    send.requestor = request.requestor;
    send.property = property;
    send.type = request.target;
    send.bytes = &bytes;
    send.index = ++begun;
    sends.push_back(send);
    notify(request, property);
  }

  // The next piece of `send`; true once its empty last piece has gone.
  bool sendPiece(Send& send) {
    // With piece 4 and 10 bytes, calls send 4, 4, 2, then 0 bytes; only the empty piece answers
    // true.
    const std::size_t length = std::min(script.piece, send.bytes->size() - send.offset);
    XChangeProperty(display, send.requestor, send.property, send.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(send.bytes->data() + send.offset),
                    static_cast<int>(length));
    send.offset += length;
    if (length == 0) return true;
    // A transfer pauses once its pieces reach pauseAfter, and only the first pausedTransfers
    // transfers do, since index counts from 1.
    if (++send.pieces == script.pauseAfter && send.index <= script.pausedTransfers) {
      send.paused = true;
      send.pausedUntil = std::chrono::steady_clock::now() + script.pause;
    }
    return false;
  }

  // Each pass handles every queued event, serves due held requests, resumes pauses that ran out,
  // flushes, then waits at most 5 ms for input.
  void run() {
    while (!stop) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == SelectionClear) {
          // Another client took CLIPBOARD; owns() now answers false.
          owning = false;
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          auto it = std::find_if(sends.begin(), sends.end(), [&event](const Send& s) {
            return s.requestor == event.xproperty.window && s.property == event.xproperty.atom;
          });
          // Deletes of other properties, such as a single-property answer being read, are ignored.
          if (it == sends.end()) continue;
          // A delete during a pause is only remembered; the piece goes out when the pause ends.
          if (it->paused) {
            it->asked = true;
          } else if (sendPiece(*it)) {
            ++ended;
            sends.erase(it);
          }
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = late.begin(); it != late.end();) {
        if (now < it->first) {
          ++it;
          continue;
        }
        const XSelectionRequestEvent request = it->second;
        it = late.erase(it);
        // byAtom.at finds the target, since only targets present in byAtom are held.
        serve(request, request.property != None ? request.property : request.target,
              byAtom.at(request.target));
        XFlush(display);
        ++lateAnswered;
      }
      for (auto it = sends.begin(); it != sends.end();) {
        if (it->paused && now >= it->pausedUntil) {
          it->paused = false;
          // A pause that ends before any delete only clears paused; the next delete then sends the
          // piece.
          if (it->asked && sendPiece(*it)) {
            ++ended;
            it = sends.erase(it);
            continue;
          }
        }
        ++it;
      }
      XFlush(display);
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }
};

ScriptedOwner::ScriptedOwner(const std::string& display, Script script)
    : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.display = XOpenDisplay(display.c_str());
  // On a failed open no thread starts; owns() is false and the counters stay 0.
  if (i.display == nullptr) return;
  i.script = std::move(script);
  i.window = XCreateSimpleWindow(i.display, DefaultRootWindow(i.display), 0, 0, 1, 1, 0, 0, 0);
  i.clipboard = XInternAtom(i.display, "CLIPBOARD", False);
  i.targets = XInternAtom(i.display, "TARGETS", False);
  i.incr = XInternAtom(i.display, "INCR", False);
  for (std::size_t k = 0; k < i.script.targets.size(); ++k) {
    i.byAtom[XInternAtom(i.display, i.script.targets[k].first.c_str(), False)] = k;
  }
  XSetSelectionOwner(i.display, i.clipboard, i.window, CurrentTime);
  // Reading the owner back confirms the ownership took effect before owns() reports it.
  i.owning = XGetSelectionOwner(i.display, i.clipboard) == i.window;
  XSync(i.display, False);
  // The thread holds a reference to the Impl, which stays in impl_ until the destructor joins it.
  i.thread = std::thread([&i] { i.run(); });
}

ScriptedOwner::~ScriptedOwner() {
  impl_->stop = true;
  // The thread is joined before the display closes because run uses the connection until it sees
  // stop.
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool ScriptedOwner::owns() const {
  return impl_->owning;
}

int ScriptedOwner::transfersBegun() const {
  return impl_->begun;
}

int ScriptedOwner::transfersEnded() const {
  return impl_->ended;
}

int ScriptedOwner::lateAnswered() const {
  return impl_->lateAnswered;
}

}  // namespace quorvo::testing
