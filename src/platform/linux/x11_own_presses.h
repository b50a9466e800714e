#pragma once

#include <chrono>
#include <deque>
#include <initializer_list>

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

}  // namespace quorvo::platform
