#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_own_presses.h"

namespace quorvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The letters a chord can have, in the order of the chord keys' letters.
constexpr KeySym kChordLetters[] = {XK_c, XK_v};

// The state parts that a held key sets: its modifiers, and its group for a key
// that shifts the layout only while held.
constexpr unsigned int kHeldStateParts = XkbModifierBaseMask | XkbGroupBaseMask;

// Whether a key held now would change the chord the focused application reads.
// The base state holds only what keys held down set, so a locked NumLock is not
// in it; Caps Lock held is left out too, as its lock does not change a chord.
bool holdsModifier(unsigned int baseMods, int baseGroup) {
  return (baseMods & ~static_cast<unsigned int>(LockMask)) != 0 || baseGroup != 0;
}

// The key Xlib's XKeysymToKeycode would answer: the first key by position in the
// keys' symbol lists, then by key code.
KeyCode firstKeyOf(XkbDescPtr xkb, KeySym sym) {
  for (int index = 0;; ++index) {
    bool anyLonger = false;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (index >= XkbKeyNumSyms(xkb, code)) continue;
      anyLonger = true;
      if (XkbKeySymsPtr(xkb, code)[index] == sym) return static_cast<KeyCode>(code);
    }
    if (!anyLonger) return 0;
  }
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
  // Raw events show the learner's presses without any grab.
  const int inputOpcode = x11RawInputOpcode(display);
  registerOwnX11Connection(display);
  // The simulated keys go through even while another client holds the whole server.
  XTestGrabControl(display, True);
  // Keymap changes are rare, so they stay selected: the chord then finds them
  // among the events its state read brings in, and rereads the keymap only then.
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbKeyTypesMask | XkbKeySymsMask,
                        XkbKeyTypesMask | XkbKeySymsMask);
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbAllNewKeyboardEventsMask,
                        XkbAllNewKeyboardEventsMask);
  XFlush(display);
  return std::shared_ptr<X11Keyboard>(new X11Keyboard(display, xkbEventBase, inputOpcode));
}

X11Keyboard::X11Keyboard(Display* display, int xkbEventBase, int inputOpcode)
    : display_(display),
      xkbEventBase_(xkbEventBase),
      inputOpcode_(inputOpcode),
      presses_(std::make_unique<UserPresses>(display)) {}

X11Keyboard::~X11Keyboard() {
  unregisterOwnX11Connection(display_);
  XCloseDisplay(display_);
}

void X11Keyboard::selectHeldStateEvents(bool selected) {
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, kHeldStateParts,
                        selected ? kHeldStateParts : 0);
}

// Takes every event that has reached this connection, without asking the server
// anything. A keymap change drops the chord's keys. Answers whether a modifier is
// held after the newest state event sent at or after the request `stateEventsSince`
// (nothing when there is none).
std::optional<bool> X11Keyboard::takeEvents(unsigned long stateEventsSince) {
  std::optional<bool> held;
  while (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XkbEvent event;
    XNextEvent(display_, &event.core);
    if (event.type == GenericEvent && inputOpcode_ != 0 &&
        event.core.xcookie.extension == inputOpcode_) {
      XGenericEventCookie* cookie = &event.core.xcookie;
      if (XGetEventData(display_, cookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (watchingLearner_ && presses_->isAct(cookie->evtype, *raw)) learnerActed_ = true;
        XFreeEventData(display_, cookie);
      }
      continue;
    }
    if (event.type != xkbEventBase_) continue;
    switch (event.any.xkb_type) {
      case XkbMapNotify:
      case XkbNewKeyboardNotify:
        chordKeys_.reset();
        break;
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

std::optional<X11Keyboard::ChordKeys> X11Keyboard::readChordKeys() {
  static_assert(std::tuple_size_v<decltype(ChordKeys::letters)> == std::size(kChordLetters));
  static_assert(std::tuple_size_v<decltype(ChordKeys::letters)::value_type> == XkbNumKbdGroups);
  // Only the key types (for each group's width) and the symbols: the smallest reply.
  XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  ChordKeys keys;
  keys.control = firstKeyOf(xkb, XK_Control_L);
  if (keys.control == 0) keys.control = firstKeyOf(xkb, XK_Control_R);
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    auto key = static_cast<KeyCode>(code);
    int groups = std::min(XkbKeyNumGroups(xkb, key), XkbNumKbdGroups);
    for (int group = 0; group < groups; ++group) {
      int width = XkbKeyGroupWidth(xkb, key, group);
      for (int level = 0; level < width; ++level) {
        KeySym sym = XkbKeySymEntry(xkb, key, level, group);
        for (std::size_t letter = 0; letter < std::size(kChordLetters); ++letter) {
          auto& slot = keys.letters[letter][static_cast<std::size_t>(group)];
          if (sym == kChordLetters[letter] && slot == 0) slot = key;
        }
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return keys;
}

std::optional<std::string> X11Keyboard::sendControlChord(char letter) {
  if (letter != 'c' && letter != 'v') {
    return std::string("No chord for the letter ") + letter;
  }
  std::lock_guard lock(mutex_);
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  // The state's reply came after every event sent before it: a keymap change
  // since the keys were read is among them.
  takeEvents(ULONG_MAX);
  if (!chordKeys_) chordKeys_ = readChordKeys();
  if (!chordKeys_) {
    return std::string("No key types the letter ") + letter + " in any keyboard layout";
  }

  // The letter is typed in the group the user types in now when that has it (then
  // nothing needs switching), else in the first group that has it.
  const auto& inGroup = chordKeys_->letters[letter == 'c' ? 0 : 1];
  auto group = static_cast<std::size_t>(state.group);
  if (group >= inGroup.size() || inGroup[group] == 0) {
    auto found = std::find_if(inGroup.begin(), inGroup.end(), [](auto code) { return code != 0; });
    if (found == inGroup.end()) {
      return std::string("No key types the letter ") + letter + " in any keyboard layout";
    }
    group = static_cast<std::size_t>(found - inGroup.begin());
  }
  const KeyCode key = inGroup[group];
  const KeyCode control = chordKeys_->control;
  if (control == 0) return std::string("No Control key on this keyboard");

  X11ErrorTrap trap(display_);
  // A letter that the user's current layout lacks is typed in a layout that
  // has it (applications read a chord's letter in the event's group), then
  // the user's layout comes back.
  bool switched = group != static_cast<std::size_t>(state.group);
  if (switched) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(group));
  // Noted before they go out, so that no watcher sees them first and takes them for
  // the user's.
  noteOwnKeyPresses({control, key});
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  if (switched) XkbLockGroup(display_, XkbUseCoreKbd, state.locked_group);
  if (trap.sync() != 0) return std::string("The X server refused the simulated keys");
  // The chord's raw presses came in before the round trip's answer: they are matched with
  // their notes now, while the notes are fresh, not when the next look at the learner's
  // input happens to read them.
  if (watchingLearner_) takeEvents(ULONG_MAX);
  return std::nullopt;
}

void X11Keyboard::selectRawPresses(bool selected) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (selected) {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
}

bool X11Keyboard::watchLearnerInput() {
  std::lock_guard lock(mutex_);
  if (inputOpcode_ == 0) return false;
  X11ErrorTrap trap(display_);
  // A device can come and go between two watches.
  presses_->forgetDevices();
  // Only while watched: otherwise every key the learner types all day would queue
  // an event on this connection.
  selectRawPresses(true);
  if (trap.sync() != 0) {
    selectRawPresses(false);
    XFlush(display_);
    return false;
  }
  takeEvents(ULONG_MAX);
  watchingLearner_ = true;
  learnerActed_ = false;
  return true;
}

std::optional<bool> X11Keyboard::learnerActed() {
  std::lock_guard lock(mutex_);
  if (!watchingLearner_) return std::nullopt;
  // The round trip brings in every press the server handled before the call.
  XSync(display_, False);
  takeEvents(ULONG_MAX);
  return learnerActed_;
}

void X11Keyboard::stopWatchingLearnerInput() {
  std::lock_guard lock(mutex_);
  if (!watchingLearner_) return;
  watchingLearner_ = false;
  selectRawPresses(false);
  XFlush(display_);
}

}  // namespace quorvo::platform
