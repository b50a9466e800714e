#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <chrono>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>

namespace quorvo::platform {

// The keys the program presses itself (simulated, as every XTest client's are). A
// watcher of the desktop's raw input sees them come from the same device as any other
// simulated key; what tells them apart is that the program noted them just before it
// sent them.
void noteOwnKeyPresses(std::initializer_list<unsigned int> keycodes);

// One watcher's view of the noted presses: each is matched once, by the first
// simulated press of its key that the watcher sees after the note.
class OwnKeyPresses {
 public:
  OwnKeyPresses();
  ~OwnKeyPresses();
  OwnKeyPresses(const OwnKeyPresses&) = delete;
  OwnKeyPresses& operator=(const OwnKeyPresses&) = delete;

  // Whether a simulated press of `keycode`, seen now, is one the program sent.
  bool take(unsigned int keycode);

 private:
  friend void noteOwnKeyPresses(std::initializer_list<unsigned int> keycodes);
  struct Noted {
    unsigned int keycode;
    std::chrono::steady_clock::time_point at;
  };
  void forgetStale(std::chrono::steady_clock::time_point now);
  std::deque<Noted> noted_;
};

// The opcode of XInput 2.1 or newer on `display` (raw events carry their source device
// from 2.1 on), or 0: then no press of the user's can be told.
int x11RawInputOpcode(Display* display);

// Tells the user's acts among the raw presses of one connection: any press the program
// did not send. A key from a device the server does not mark as simulated is always the
// user's; a simulated key is the user's too (remote desktops and on-screen keyboards type
// through XTest) unless the program noted it. A held key's repeat is no new act, nor is
// a turn of the wheel, which presses buttons 4 to 7. Used on its connection's thread.
class UserPresses {
 public:
  explicit UserPresses(Display* display);

  // Whether the raw event `evtype` is the user's act.
  bool isAct(int evtype, const XIRawEvent& raw);
  // A device came or went: another one may now have a known number.
  void forgetDevices() { simulated_.clear(); }

 private:
  bool simulatedDevice(int device);

  Display* display_;
  Atom simulatedProperty_;
  std::map<int, bool> simulated_;
  OwnKeyPresses own_;
};

}  // namespace quorvo::platform
