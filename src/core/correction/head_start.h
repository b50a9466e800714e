#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvo::correction {

// Work that a flow will need later, started on another thread while the flow does
// something else. `get()` answers its result (or throws what it threw): it waits for
// work already running, and does work that has not begun yet itself, so a busy or
// inline thread pool never holds the flow up or deadlocks it.
// What happens to work nobody asked for: `Drop` lets it run or not, unseen (a look-up);
// `FinishOnExit` has the owner's end wait for it, or do it (work that must happen,
// and that may use what the owner's scope holds).
enum class Unasked { Drop, FinishOnExit };

template <typename T>
class HeadStart {
 public:
  using Post = std::function<void(std::function<void()>)>;

  HeadStart(std::function<T()> work, const Post& post, Unasked unasked = Unasked::Drop)
      : state_(std::make_shared<State>()), unasked_(unasked) {
    state_->work = std::move(work);
    post([state = state_] { state->runUnlessClaimed(); });
  }
  HeadStart(HeadStart&&) noexcept = default;
  HeadStart& operator=(HeadStart&&) = delete;
  HeadStart(const HeadStart&) = delete;
  HeadStart& operator=(const HeadStart&) = delete;

  ~HeadStart() {
    if (!state_ || unasked_ != Unasked::FinishOnExit) return;
    try {
      get();
    } catch (...) {
      // Nobody asked for the result, so nobody is told that it failed.
    }
  }

  const T& get() {
    std::unique_lock lock(state_->mutex);
    if (state_->phase == Phase::Pending) {
      state_->phase = Phase::Claimed;
      lock.unlock();
      state_->runClaimed();
      lock.lock();
    }
    state_->done.wait(lock, [this] { return state_->phase == Phase::Done; });
    if (state_->failure) std::rethrow_exception(state_->failure);
    return *state_->result;
  }

 private:
  enum class Phase { Pending, Running, Claimed, Done };

  struct State {
    std::mutex mutex;
    std::condition_variable done;
    Phase phase = Phase::Pending;
    std::function<T()> work;
    std::optional<T> result;
    std::exception_ptr failure;

    void runUnlessClaimed() {
      {
        std::lock_guard lock(mutex);
        if (phase != Phase::Pending) return;
        phase = Phase::Running;
      }
      runClaimed();
    }

    void runClaimed() {
      std::optional<T> value;
      std::exception_ptr error;
      try {
        value.emplace(work());
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        result = std::move(value);
        failure = error;
        phase = Phase::Done;
      }
      done.notify_all();
    }
  };

  std::shared_ptr<State> state_;
  Unasked unasked_;
};

}  // namespace quorvo::correction
