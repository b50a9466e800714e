#pragma once

#include <chrono>
#include <mutex>

namespace quorvo::platform::fake {

// A steady clock that moves only when it is moved: by the test, or by a wait on a fake
// clipboard that follows it (the wait moves it to its own end, or to the next change a
// test scheduled, at once). Cases driven by it depend on what happens and in which
// order, never on how fast the machine runs.
class FakeClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  time_point now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  // Never backwards: two waiters that move it see one time.
  void advanceTo(time_point when) {
    std::lock_guard lock(mutex_);
    if (when > now_) now_ = when;
  }

 private:
  mutable std::mutex mutex_;
  // Far from the epoch, so that nothing the code subtracts goes below it.
  time_point now_ = time_point(std::chrono::hours(24));
};

}  // namespace quorvo::platform::fake
