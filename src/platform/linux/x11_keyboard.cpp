#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <climits>

#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The state parts that a held key sets: its modifiers, and its group for a key
// that shifts the layout only while held.
constexpr unsigned int kHeldStateParts = XkbModifierBaseMask | XkbGroupBaseMask;

// Whether a key held now would change the chord the focused application reads.
// The base state holds only what keys held down set, so a locked NumLock is not
// in it; Caps Lock held is left out too, as its lock does not change a chord.
bool holdsModifier(unsigned int baseMods, int baseGroup) {
  return (baseMods & ~static_cast<unsigned int>(LockMask)) != 0 || baseGroup != 0;
}

struct KeyInGroup {
  KeyCode code = 0;
  int group = 0;
};

// The key that types `sym` in some layout group: in the group the user types
// in now when it has one (then nothing needs switching), else in the first
// group that has it; the key's unshifted level preferred.
std::optional<KeyInGroup> findKey(Display* d, KeySym sym, int currentGroup) {
  // Only the key types (for each group's width) and the symbols: the smallest reply.
  XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  auto rank = [currentGroup](int group) { return group == currentGroup ? -1 : group; };
  std::optional<KeyInGroup> best;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    auto key = static_cast<KeyCode>(code);
    int groups = XkbKeyNumGroups(xkb, key);
    for (int group = 0; group < groups; ++group) {
      if (best && rank(best->group) <= rank(group)) continue;
      int width = XkbKeyGroupWidth(xkb, key, group);
      for (int level = 0; level < width; ++level) {
        if (XkbKeySymEntry(xkb, key, level, group) == sym) {
          best = KeyInGroup{key, group};
          break;
        }
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return best;
}

}  // namespace

std::variant<std::shared_ptr<X11Keyboard>, std::string> X11Keyboard::open(
    const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) {
    return "Cannot open the X display" + (displayName.empty() ? "" : " " + displayName);
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return std::string("The X server has no XTest extension");
  }
  int opcode = 0;
  int xkbEventBase = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &xkbEventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return std::string("The X server has no XKEYBOARD extension");
  }
  registerOwnX11Connection(display);
  // The simulated keys go through even while another client holds the whole server.
  XTestGrabControl(display, True);
  return std::shared_ptr<X11Keyboard>(new X11Keyboard(display, xkbEventBase));
}

X11Keyboard::~X11Keyboard() {
  unregisterOwnX11Connection(display_);
  XCloseDisplay(display_);
}

void X11Keyboard::selectHeldStateEvents(bool selected) {
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, kHeldStateParts,
                        selected ? kHeldStateParts : 0);
}

// Takes every event that has reached this connection, without asking the server
// anything. Answers whether a modifier is held after the newest state event sent
// at or after the request `stateEventsSince` (nothing when there is none).
std::optional<bool> X11Keyboard::takeEvents(unsigned long stateEventsSince) {
  std::optional<bool> held;
  while (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XkbEvent event;
    XNextEvent(display_, &event.core);
    if (event.type != xkbEventBase_) continue;
    switch (event.any.xkb_type) {
      case XkbStateNotify:
        if (event.state.serial >= stateEventsSince) {
          held = holdsModifier(event.state.base_mods, event.state.base_group);
        }
        break;
      default:
        break;
    }
  }
  return held;
}

bool X11Keyboard::waitModifiersReleased(std::chrono::milliseconds cap) {
  std::lock_guard lock(mutex_);
  const auto deadline = Clock::now() + cap;
  // Selected before the state is read, so that a release right after the read
  // still wakes the wait; and only while waiting, as it would otherwise queue an
  // event on this connection at every key the user types all day.
  selectHeldStateEvents(true);
  const unsigned long readRequest = NextRequest(display_);
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  bool held = holdsModifier(state.base_mods, state.base_group);
  // State events sent before the read are older than what it answered.
  if (auto newer = takeEvents(readRequest)) held = *newer;
  while (held) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd socket{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&socket, 1, static_cast<int>(std::min<decltype(timeout)>(timeout, INT_MAX)));
    if (auto newer = takeEvents(readRequest)) held = *newer;
  }
  selectHeldStateEvents(false);
  XFlush(display_);
  // A release that came in at the cap still counts.
  auto last = takeEvents(readRequest);
  if (held && last) held = *last;
  return !held;
}

std::optional<std::string> X11Keyboard::sendControlChord(char letter) {
  if (letter != 'c' && letter != 'v') {
    return std::string("No chord for the letter ") + letter;
  }
  std::lock_guard lock(mutex_);
  KeySym sym = letter == 'c' ? XK_c : XK_v;
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  auto key = findKey(display_, sym, state.group);
  if (!key) return std::string("No key types the letter ") + letter + " in any keyboard layout";
  KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  if (control == 0) control = XKeysymToKeycode(display_, XK_Control_R);
  if (control == 0) return std::string("No Control key on this keyboard");

  X11ErrorTrap trap(display_);
  // A letter that the user's current layout lacks is typed in a layout that
  // has it (applications read a chord's letter in the event's group), then
  // the user's layout comes back.
  bool switched = key->group != state.group;
  if (switched) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(key->group));
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  XTestFakeKeyEvent(display_, key->code, True, CurrentTime);
  XTestFakeKeyEvent(display_, key->code, False, CurrentTime);
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  if (switched) XkbLockGroup(display_, XkbUseCoreKbd, state.locked_group);
  if (trap.sync() != 0) return std::string("The X server refused the simulated keys");
  return std::nullopt;
}

}  // namespace quorvo::platform
