/*
 * Test doubles for the correction flow. ManualFlowTimer keeps scheduled callbacks keyed by due
 * time on a clock that moves only when advance is called. RecordingEvents stores every emitted
 * event name and payload under a mutex so tests can check them later. eventually polls a condition
 * from the test thread until it holds or a real-time cap passes.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/events.h"
#include "core/correction/flow_requests.h"

namespace quorvo::correction::testing {

// A flow timer on a fake clock: nothing fires until the test says so.
class ManualFlowTimer : public FlowTimer {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    due_.emplace(now_ + delay, std::move(fire));
  }
  // Moves the clock forward and fires every callback that came due.
  void advance(std::chrono::milliseconds by) {
    // Due callbacks are moved out under the lock and run after it is released. A callback that
    // schedules more work therefore takes the mutex again without deadlock, and work it schedules
    // with no delay waits for the next advance.
    std::vector<std::function<void()>> fire;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      // The multimap is ordered by due time, so the loop stops at the first entry still in the
      // future, and equal times fire in insertion order. Example: a callback scheduled at 0 with a
      // 30000 ms delay does not fire after advancing 29999. One more millisecond makes now_ 30000,
      // and 30000 <= 30000 fires it.
      while (!due_.empty() && due_.begin()->first <= now_) {
        fire.push_back(std::move(due_.begin()->second));
        due_.erase(due_.begin());
      }
    }
    for (auto& f : fire) f();
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> due_;
};

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload,
            std::optional<std::string> = std::nullopt) override {
    std::lock_guard lock(mutex_);
    // The third emit argument is ignored; only the name and payload are kept, in call order.
    events_.emplace_back(std::string(event), payload);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
  // emitting.
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.first);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Waits for a condition that another thread makes true, at most `cap`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds cap = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + cap;
  while (!condition()) {
    // The cap is measured on the steady clock, unlike ManualFlowTimer's, so it is real elapsed
    // time. A false result means the condition never held within the cap.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace quorvo::correction::testing
