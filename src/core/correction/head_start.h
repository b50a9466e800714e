#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvo::correction {

// Work that a flow will need later, started on another thread while the flow waits
// for the desktop. `take()` answers its result (or throws what it threw): it waits
// for work already running, and does work that has not begun yet itself, so a busy
// or inline thread pool never holds the flow up or deadlocks it. A flow that ends
// without taking simply drops the result.
template <typename T>
class HeadStart {
 public:
  using Post = std::function<void(std::function<void()>)>;

  HeadStart(std::function<T()> work, const Post& post) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    post([state = state_] { state->runUnlessClaimed(); });
  }

  T take() {
    std::unique_lock lock(state_->mutex);
    if (state_->phase == Phase::Pending) {
      state_->phase = Phase::Claimed;
      lock.unlock();
      return state_->work();
    }
    state_->done.wait(lock, [this] { return state_->phase == Phase::Done; });
    if (state_->failure) std::rethrow_exception(state_->failure);
    return std::move(*state_->result);
  }

 private:
  enum class Phase { Pending, Running, Done, Claimed };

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
};

}  // namespace quorvo::correction
