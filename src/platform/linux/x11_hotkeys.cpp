/*
 * Grabs global hotkeys on the root window of an X connection of its own and runs a hotkey's
 * handler when its key is released. grab turns an accelerator into a keycode and modifier mask,
 * grabs every lock-modifier variant of it under an error trap and records it in grabs_; release
 * undoes that. Events come in through a GLib watch on the connection's socket, or through an idle
 * call scheduled after round trips leave events in Xlib's queue; processEvents hands presses to
 * pressed and releases to released. A grab with passToTerminals is synchronous, so a frozen press
 * can be replayed to a focused terminal or accepted, and every path through pressed ends in
 * XAllowEvents.
 */
#include "platform/linux/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "core/logs/log.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_focus.h"

namespace quorvo::platform {
namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 0x7F never reach tolower as
// negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A single capital letter maps by its offset from 'A' to the lower-case keysym, so "C" gives XK_a
// + 2; a lower-case letter matches nothing here and gives NoSymbol.
KeySym keysymFor(const std::string& key) {
  if (key.size() == 1) {
    char c = key[0];
    if (c >= 'A' && c <= 'Z') return XK_a + static_cast<KeySym>(c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + static_cast<KeySym>(c - '0');
    switch (c) {
      case '-':
        return XK_minus;
      case '=':
        return XK_equal;
      case '[':
        return XK_bracketleft;
      case ']':
        return XK_bracketright;
      case '\\':
        return XK_backslash;
      case ';':
        return XK_semicolon;
      case '\'':
        return XK_apostrophe;
      case '`':
        return XK_grave;
      case ',':
        return XK_comma;
      case '.':
        return XK_period;
      case '/':
        return XK_slash;
      default:
        return NoSymbol;
    }
  }
  // "F" and a digit: stoi reads the number, so "F5" gives XK_F1 + 4, while "F13" or "F0" gives
  // NoSymbol.
  if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) {
    int number = std::stoi(key.substr(1));
    if (number >= 1 && number <= 12) return XK_F1 + static_cast<KeySym>(number - 1);
    return NoSymbol;
  }
  // The lookup is case-sensitive: "Space" is known, "space" is NoSymbol.
  static const std::map<std::string, KeySym> kNamed = {
      {"Space", XK_space},         {"Enter", XK_Return}, {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace}, {"Tab", XK_Tab},      {"Delete", XK_Delete},
      {"Home", XK_Home},           {"End", XK_End},      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},       {"Up", XK_Up},        {"Down", XK_Down},
      {"Left", XK_Left},           {"Right", XK_Right}};
  auto it = kNamed.find(key);
  return it != kNamed.end() ? it->second : NoSymbol;
}

// The modifier bit that `sym` (Num Lock, Scroll Lock) sets, 0 when none does.
unsigned int modifierOf(Display* d, KeySym sym) {
  // XKeysymToKeycode gives 0 when no key of the current keymap has the keysym.
  KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(d);
  unsigned int mask = 0;
  // The map has eight rows of max_keypermod keycodes each; the first row holding the keycode sets
  // the single bit, e.g. Num Lock on Mod2, row 4, gives 1 << 4.
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
        mask = 1u << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Only these bits of a key event's state decide which grab a press matches, so Caps Lock or Num
// Lock being on changes nothing.
constexpr unsigned int kChordModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

}  // namespace

bool isTerminalWindowClass(const std::string& windowClass) {
  static const char* const kTerminals[] = {"xterm",
                                           "uxterm",
                                           "urxvt",
                                           "rxvt",
                                           "rxvt-unicode",
                                           "gnome-terminal",
                                           "gnome-terminal-server",
                                           "konsole",
                                           "xfce4-terminal",
                                           "terminator",
                                           "tilix",
                                           "alacritty",
                                           "kitty",
                                           "st",
                                           "st-256color",
                                           "lxterminal",
                                           "mate-terminal",
                                           "qterminal",
                                           "sakura",
                                           "eterm",
                                           "wezterm",
                                           "wezterm-gui",
                                           "foot",
                                           "terminology",
                                           "guake",
                                           "tilda",
                                           "yakuake",
                                           "roxterm",
                                           "cool-retro-term",
                                           "deepin-terminal",
                                           "kgx",
                                           "terminal",
                                           "x-terminal-emulator"};
  // Instance and class, and the parts of reverse-domain names, each on its own.
  std::string text = lower(windowClass);
  // Each dot-separated part of the lower-cased class is compared alone: "org.wezfurlong.wezterm"
  // matches on its last part. The loop condition also handles an empty string, whose single empty
  // part matches nothing.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    for (const char* name : kTerminals) {
      if (part == name) return true;
    }
    start = end + 1;
  }
  return false;
}

// The main loop's calls into the hotkeys.
struct X11HotkeysLoop {
  // Keeps the watch for as long as the object lives.
  static gboolean readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Hotkeys*>(self)->processEvents();
    return G_SOURCE_CONTINUE;
  }
  // Counts the grabbed presses it is shown but always answers False, so XCheckIfEvent takes no
  // event out of the queue.
  static Bool countPress(Display*, XEvent* event, XPointer data) {
    auto* queued = reinterpret_cast<std::pair<X11Hotkeys*, std::uint64_t>*>(data);
    if (event->type == KeyPress && queued->first->isGrabbedPress(&event->xkey)) ++queued->second;
    return False;
  }
  static gboolean idle(gpointer self) {
    auto* hotkeys = static_cast<X11Hotkeys*>(self);
    // Cleared before processing, so a drain can be scheduled again from within processEvents.
    hotkeys->idle_ = 0;
    hotkeys->processEvents();
    return G_SOURCE_REMOVE;
  }
};

std::variant<std::shared_ptr<X11Hotkeys>, std::string> X11Hotkeys::open(
    TerminalTest isTerminal, const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) {
    return "Cannot open the X display" + (displayName.empty() ? "" : " " + displayName);
  }
  // Registered before any request, so its errors are collected or ignored instead of reaching the
  // previous handler.
  registerOwnX11Connection(display);
  // A held key then repeats its press only: one release ends one press.
  Bool supported = False;
  // `supported` is not checked: without detectable auto-repeat, released drops the release and
  // press pairs itself.
  XkbSetDetectableAutoRepeat(display, True, &supported);
  return std::shared_ptr<X11Hotkeys>(new X11Hotkeys(display, std::move(isTerminal)));
}

X11Hotkeys::X11Hotkeys(Display* display, TerminalTest isTerminal)
    : display_(display), isTerminal_(std::move(isTerminal)) {
  watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11HotkeysLoop::readable, this);
}

X11Hotkeys::~X11Hotkeys() {
  // Both sources go first, so no callback runs on an object being destroyed.
  if (watch_ != 0) g_source_remove(watch_);
  if (idle_ != 0) g_source_remove(idle_);
  {
    X11ErrorTrap trap(display_);
    for (const auto& [id, grab] : grabs_) setGrabs(grab, false);
    // A press frozen for a decision must never outlive the program.
    XAllowEvents(display_, AsyncKeyboard, CurrentTime);
    // Waits for the ungrabs and the thaw to be processed before the connection is closed.
    trap.sync();
  }
  unregisterOwnX11Connection(display_);
  XCloseDisplay(display_);
}

// Round trips can leave events read into Xlib's queue with nothing left on the
// socket to wake the main loop: they are handled from an idle call.
void X11Hotkeys::scheduleDrain() {
  // Only one idle call at a time, and only when Xlib holds events that no socket readiness would
  // report.
  if (idle_ == 0 && XQLength(display_) > 0) {
    idle_ = g_idle_add(&X11HotkeysLoop::idle, this);
  }
}

void X11Hotkeys::processEvents() {
  // XPending reads what the socket has; events other than key presses and releases are discarded.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress) {
      pressed(&event);
    } else if (event.type == KeyRelease) {
      released(&event);
    }
  }
}

unsigned int X11Hotkeys::lockMasks() const {
  // Caps Lock plus whatever modifiers Num Lock and Scroll Lock are mapped to, looked up on each
  // call instead of kept.
  return LockMask | modifierOf(display_, XK_Num_Lock) | modifierOf(display_, XK_Scroll_Lock);
}

void X11Hotkeys::setGrabs(const Grab& grab, bool on) {
  Window root = DefaultRootWindow(display_);
  unsigned int locks = lockMasks();
  // Every combination of the lock modifiers, so the hotkey works whatever lock is on.
  std::vector<unsigned int> bits;
  // Splits locks into its set bits; e.g. LockMask 0x2 and Mod2 0x10 give two bits and four
  // subsets, 0, 0x2, 0x10 and 0x12, each grabbed with the chord. `bit != 0` ends the loop once the
  // shift overflows.
  for (unsigned int bit = 1; bit != 0 && bit <= locks; bit <<= 1) {
    if ((locks & bit) != 0) bits.push_back(bit);
  }
  for (unsigned int subset = 0; subset < (1u << bits.size()); ++subset) {
    unsigned int extra = 0;
    for (std::size_t k = 0; k < bits.size(); ++k) {
      if ((subset & (1u << k)) != 0) extra |= bits[k];
    }
    if (on) {
      // Keyboard mode GrabModeSync freezes the keyboard after the press until XAllowEvents, which
      // lets pressed decide whether to replay it.
      XGrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | extra, root, False,
               GrabModeAsync, grab.options.passToTerminals ? GrabModeSync : GrabModeAsync);
    } else {
      XUngrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | extra, root);
    }
  }
}

std::optional<HotkeyPort::GrabFailure> X11Hotkeys::grab(const std::string& id,
                                                        const hotkeys::Accelerator& accelerator,
                                                        Options options,
                                                        std::function<void()> onRelease) {
  // Any earlier grab of this id is dropped first, so re-registering an id never collides with
  // itself; on failure the id is then left with no grab.
  release(id);
  Grab grab;
  grab.name = hotkeys::normalizeAccelerator(accelerator);
  grab.options = options;
  grab.onRelease = std::move(onRelease);
  KeySym sym = keysymFor(accelerator.key);
  using Reason = GrabFailure::Reason;
  if (sym == NoSymbol)
    return GrabFailure{Reason::NoSuchKey, grab.name + " names no key this program knows"};
  grab.keycode = XKeysymToKeycode(display_, sym);
  if (grab.keycode == 0) {
    return GrabFailure{Reason::NoSuchKey, "No key on this keyboard types " + accelerator.key};
  }
  if (accelerator.control) grab.modifiers |= ControlMask;
  if (accelerator.shift) grab.modifiers |= ShiftMask;
  if (accelerator.alt) grab.modifiers |= Mod1Mask;
  if (accelerator.super) grab.modifiers |= Mod4Mask;
  // Only an identical keycode and modifier mask counts as a clash; the same key with another chord
  // is allowed.
  for (const auto& [otherId, other] : grabs_) {
    if (other.keycode == grab.keycode && other.modifiers == grab.modifiers) {
      return GrabFailure{Reason::Failed, grab.name + " is already registered for " + otherId};
    }
  }
  int error = 0;
  {
    X11ErrorTrap trap(display_);
    setGrabs(grab, true);
    // The first error of the whole batch; another client's grab of the same combination gives
    // BadAccess.
    error = trap.sync();
    // Half a grab would take some lock variants from another program: none then.
    if (error != 0) setGrabs(grab, false);
  }
  // The trap's round trip may have read events into the queue.
  scheduleDrain();
  if (error == BadAccess) {
    return GrabFailure{Reason::Taken, grab.name + " is already in use by another program"};
  }
  if (error != 0) {
    return GrabFailure{Reason::Failed, grab.name + " could not be registered (X error " +
                                           std::to_string(error) + ")"};
  }
  grabs_[id] = std::move(grab);
  return std::nullopt;
}

void X11Hotkeys::release(const std::string& id) {
  auto it = grabs_.find(id);
  // Releasing an id with no grab does nothing.
  if (it == grabs_.end()) return;
  {
    X11ErrorTrap trap(display_);
    setGrabs(it->second, false);
    trap.sync();
  }
  grabs_.erase(it);
  scheduleDrain();
}

bool X11Hotkeys::isGrabbed(const std::string& id) const {
  return grabs_.count(id) != 0;
}

bool X11Hotkeys::keyboardFocusWithin(unsigned long window) {
  X11ErrorTrap trap(display_);
  Window focus = None;
  int revert = 0;
  // The trap collects a BadWindow from a focus window that vanishes during the walk.
  XGetInputFocus(display_, &focus, &revert);
  // Walked up to the root; a window destroyed on the way ends the walk.
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status ok = XQueryTree(display_, focus, &root, &parent, &children, &count);
    if (children != nullptr) XFree(children);
    // Each step costs a round trip for the error check; reaching a child of the root without
    // meeting `window` means the focus is elsewhere.
    if (ok == 0 || trap.sync() != 0 || parent == root) return false;
    focus = parent;
  }
  return false;
}

std::uint64_t X11Hotkeys::pressCount() {
  // Brings every event the server sent so far into Xlib's queue before counting.
  XSync(display_, False);
  // Counted where they wait, without taking them: the main loop handles them as usual.
  std::pair<X11Hotkeys*, std::uint64_t> queued{this, 0};
  XEvent event;
  XCheckIfEvent(display_, &event, &X11HotkeysLoop::countPress, reinterpret_cast<XPointer>(&queued));
  scheduleDrain();
  // presses_ counts each matched press already handled, repeats and replayed presses included.
  return presses_ + queued.second;
}

bool X11Hotkeys::isGrabbedPress(const void* raw) const {
  const auto& event = *static_cast<const XKeyEvent*>(raw);
  // `raw` is an XKeyEvent; matching is the same as in pressed.
  const unsigned int chord = event.state & kChordModifiers;
  return std::any_of(grabs_.begin(), grabs_.end(), [&](const auto& entry) {
    return entry.second.keycode == event.keycode && entry.second.modifiers == chord;
  });
}

void X11Hotkeys::pressed(void* raw) {
  auto& event = static_cast<XEvent*>(raw)->xkey;
  unsigned int chord = event.state & kChordModifiers;
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const auto& entry) {
    return entry.second.keycode == event.keycode && entry.second.modifiers == chord;
  });
  if (it == grabs_.end()) {
    // A press of a key let go of meanwhile: hand it on. Whatever happens, the
    // keyboard is never left waiting for a decision.
    XAllowEvents(display_, ReplayKeyboard, event.time);
    XFlush(display_);
    return;
  }
  // Counted before the repeat and terminal checks.
  ++presses_;
  Grab& grab = it->second;
  if (grab.pressed) {
    // The key repeats while held: nothing until it is released.
    XAllowEvents(display_, AsyncKeyboard, event.time);
    XFlush(display_);
    return;
  }
  if (grab.options.passToTerminals) {
    std::optional<FocusedWindow> focused;
    try {
      // Looks up the focused window on this same connection; an exception, or no window found,
      // counts as no terminal.
      focused = focusedWindowOn(display_);
    } catch (...) {
      focused.reset();
    }
    bool terminal = false;
    try {
      terminal = focused && isTerminal_ && isTerminal_(focused->windowClass);
    } catch (...) {
      terminal = false;
    }
    if (terminal) {
      // The terminal gets the press exactly as if nothing had grabbed it.
      XAllowEvents(display_, ReplayKeyboard, event.time);
      XFlush(display_);
      scheduleDrain();
      return;
    }
  }
  // Keeps the press for the program and thaws the keyboard; `pressed` stays set, ignoring repeats
  // until the release.
  XAllowEvents(display_, AsyncKeyboard, event.time);
  XFlush(display_);
  grab.pressed = true;
  scheduleDrain();
}

void X11Hotkeys::released(void* raw) {
  auto& event = static_cast<XEvent*>(raw)->xkey;
  // Without detectable auto-repeat a held key sends release and press pairs
  // with one time stamp: that is no release.
  if (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(display_, &next);
    if (next.type == KeyPress && next.xkey.keycode == event.keycode &&
        next.xkey.time == event.time) {
      // The press is taken out as well: it is the repeat of a key still held.
      XNextEvent(display_, &next);
      return;
    }
  }
  for (auto& [id, grab] : grabs_) {
    // Matched by keycode alone, so the handler runs even when a modifier was let go first.
    if (grab.keycode != event.keycode || !grab.pressed) continue;
    grab.pressed = false;
    // The handler may grab or release keys, this one included: nothing of the
    // entry is used after it runs.
    auto handler = grab.onRelease;
    std::string name = id;
    if (!handler) return;
    try {
      handler();
    } catch (const std::exception& e) {
      // A handler's exception is logged and goes no further up into the main loop.
      logs::warn("app_lib", "[hotkeys] handler of " + name + " failed: " + e.what());
    } catch (...) {
      logs::warn("app_lib", "[hotkeys] handler of " + name + " failed");
    }
    return;
  }
}

}  // namespace quorvo::platform
