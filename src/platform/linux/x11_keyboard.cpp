#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
// The chord waits on this poll right after the user lets go of a hotkey: a short
// interval keeps the wait close to the release (each poll is two short round trips).
constexpr auto kPollInterval = std::chrono::milliseconds(1);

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
  registerOwnX11Connection(display);
  // The simulated keys go through even while another client holds the whole server.
  XTestGrabControl(display, True);
  return std::shared_ptr<X11Keyboard>(new X11Keyboard(display));
}

X11Keyboard::~X11Keyboard() {
  unregisterOwnX11Connection(display_);
  XCloseDisplay(display_);
}

bool X11Keyboard::anyModifierDown() {
  char keys[32];
  XQueryKeymap(display_, keys);
  XModifierKeymap* map = XGetModifierMapping(display_);
  bool down = false;
  for (int modifier = 0; modifier < 8 && !down; ++modifier) {
    // Caps Lock is a toggle: its lock does not change what a chord means.
    if (modifier == LockMapIndex) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
      if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
        down = true;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return down;
}

bool X11Keyboard::waitModifiersReleased(std::chrono::milliseconds cap) {
  std::lock_guard lock(mutex_);
  auto deadline = Clock::now() + cap;
  for (;;) {
    if (!anyModifierDown()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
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
