#include "platform/linux/x11_own_presses.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvo::platform {
namespace {

// A simulated press reaches every client within a round trip of its sending; a note
// that no press matched in this time was never delivered (the server refused the keys),
// and must not hide a later press of the same key.
constexpr auto kNoteLife = std::chrono::seconds(2);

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
    for (unsigned int keycode : keycodes) watcher->noted_.push_back({keycode, now});
  }
}

bool OwnKeyPresses::take(unsigned int keycode) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(registryMutex());
  forgetStale(now);
  auto found = std::find_if(noted_.begin(), noted_.end(),
                            [keycode](const Noted& n) { return n.keycode == keycode; });
  if (found == noted_.end()) return false;
  noted_.erase(found);
  return true;
}

void OwnKeyPresses::forgetStale(std::chrono::steady_clock::time_point now) {
  while (!noted_.empty() && now - noted_.front().at > kNoteLife) noted_.pop_front();
}

}  // namespace quorvo::platform
