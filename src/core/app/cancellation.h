#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvo {

// The reason an operation was stopped: the page's abort reasons.
inline constexpr const char* kReasonTimeout = "timeout";
inline constexpr const char* kReasonCancelled = "cancelled";
inline constexpr const char* kReasonNewRequest = "new request";

// Thrown by waits and calls that observe a cancelled token.
class OperationAborted : public std::exception {
 public:
  explicit OperationAborted(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A shared cancellation flag with a reason and an optional deadline. Waits made
// through it return early when it is cancelled, so no operation outlives its abort.
class CancellationToken {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<CancellationToken> create() {
    return std::shared_ptr<CancellationToken>(new CancellationToken());
  }

  // Cancels with `reason`; the first reason wins. Runs the registered callbacks.
  void cancel(const std::string& reason) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      if (reason_) return;
      reason_ = reason;
      callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    for (auto& cb : callbacks) cb();
  }

  void setDeadline(Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    cv_.notify_all();
  }

  // The reason once cancelled or past the deadline (then "timeout").
  std::optional<std::string> reason() {
    std::lock_guard lock(mutex_);
    return reasonLocked();
  }

  bool cancelled() { return reason().has_value(); }

  void throwIfCancelled() {
    if (auto r = reason()) throw OperationAborted(*r);
  }

  // Sleeps for `duration` unless cancelled first; throws OperationAborted then.
  void sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    auto until = Clock::now() + duration;
    for (;;) {
      if (auto r = reasonLocked()) throw OperationAborted(*r);
      auto wake = until;
      if (deadline_ && *deadline_ < wake) wake = *deadline_;
      if (Clock::now() >= until) return;
      cv_.wait_until(lock, wake);
    }
  }

  // `callback` runs once when the token is cancelled (at once when it already is).
  // Deadlines are observed by polling through reason(), not by callbacks.
  void onCancel(std::function<void()> callback) {
    {
      std::lock_guard lock(mutex_);
      if (!reason_) {
        callbacks_.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

 private:
  CancellationToken() = default;

  std::optional<std::string> reasonLocked() {
    if (reason_) return reason_;
    if (deadline_ && Clock::now() >= *deadline_) return std::string(kReasonTimeout);
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> reason_;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::function<void()>> callbacks_;
};

using CancellationTokenPtr = std::shared_ptr<CancellationToken>;

}  // namespace quorvo
