/*
 * Keeps track of the key presses the program simulates so that raw-input watchers can tell them
 * from the user's. Each OwnKeyPresses registers itself in a process-wide list, and
 * noteOwnKeyPresses appends a timestamped note to every registered watcher. A watcher's take
 * consumes one matching note. UserPresses combines this with the XInput 2 raw events and a
 * per-device "XTEST Device" property check to decide whether a press is the user's act.
 */
#include "platform/linux/x11_own_presses.h"

#include "platform/linux/x11_error_trap.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvo::platform {
namespace {

// A simulated press reaches every client within a round trip of its sending; a note
// that no press matched in this time was never delivered (the server refused the keys),
// and must not hide a later press of the same key.
constexpr auto kNoteLife = std::chrono::seconds(2);

// One mutex guards both the watcher list and every watcher's notes, because noteOwnKeyPresses
// writes into other watchers' deques while they may be taking.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<OwnKeyPresses*>& watchers() {
  static std::vector<OwnKeyPresses*> all;
  return all;
}

}  // namespace

OwnKeyPresses::OwnKeyPresses() {
  std::lock_guard lock(registryMutex());
  watchers().push_back(this);
}

OwnKeyPresses::~OwnKeyPresses() {
  std::lock_guard lock(registryMutex());
  std::erase(watchers(), this);
}

void noteOwnKeyPresses(std::initializer_list<unsigned int> keycodes) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(registryMutex());
  for (OwnKeyPresses* watcher : watchers()) {
    watcher->forgetStale(now);
    // Each keycode of a call gets its own note, so the chord's Control and letter are matched
    // separately.
    for (unsigned int keycode : keycodes) watcher->noted_.push_back({keycode, now});
  }
}

bool OwnKeyPresses::take(unsigned int keycode) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(registryMutex());
  forgetStale(now);
  // The oldest note of this key is matched and erased, so two presses of one key need two notes.
  auto found = std::find_if(noted_.begin(), noted_.end(),
                            [keycode](const Noted& n) { return n.keycode == keycode; });
  if (found == noted_.end()) return false;
  noted_.erase(found);
  return true;
}

// Notes are appended in time order, so the front is the oldest; popping stops at the first note no
// older than kNoteLife.
void OwnKeyPresses::forgetStale(std::chrono::steady_clock::time_point now) {
  while (!noted_.empty() && now - noted_.front().at > kNoteLife) noted_.pop_front();
}

int x11RawInputOpcode(Display* display) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 2;
  // The server answers the version it supports: 2.1 or newer gives the opcode, while an answer of
  // 2.0 gives 0.
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
      XIQueryVersion(display, &major, &minor) == Success && (major > 2 || minor >= 1)) {
    return opcode;
  }
  return 0;
}

UserPresses::UserPresses(Display* display)
    : display_(display), simulatedProperty_(XInternAtom(display, "XTEST Device", False)) {}

bool UserPresses::isAct(int evtype, const XIRawEvent& raw) {
  switch (evtype) {
    case XI_RawKeyPress:
      // take runs only for a simulated device (short-circuit), and it consumes the note it
      // matches.
      return (raw.flags & XIKeyRepeat) == 0 &&
             !(simulatedDevice(raw.sourceid) && own_.take(static_cast<unsigned int>(raw.detail)));
    case XI_RawButtonPress:
      // Buttons 1 to 3 and 8 upward count as acts.
      return raw.detail < 4 || raw.detail > 7;
    default:
      return false;
  }
}

// Whether `device` simulates input, as the server marks XTest's devices; asked once.
bool UserPresses::simulatedDevice(int device) {
  // try_emplace stores false on first sight, so a device whose property cannot be read counts as
  // not simulated and is not asked again until forgetDevices.
  auto [known, fresh] = simulated_.try_emplace(device, false);
  if (!fresh) return known->second;
  X11ErrorTrap trap(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XIGetProperty(display_, device, simulatedProperty_, 0, 1, False, AnyPropertyType, &type,
                    &format, &count, &after, &data) == Success &&
      data != nullptr) {
    known->second = format == 8 && count > 0 && data[0] != 0;
  }
  if (data != nullptr) XFree(data);
  return known->second;
}

}  // namespace quorvo::platform
