#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app/cancellation.h"

namespace quorvo::correction {

// Runs a callback once a delay has passed; tests drive it on a fake clock.
class FlowTimer {
 public:
  virtual ~FlowTimer() = default;
  // `fire` runs once, on a thread of the timer's choosing, `delay` from now.
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// A timer with one thread of its own; pending callbacks are dropped at destruction.
class ThreadFlowTimer : public FlowTimer {
 public:
  ThreadFlowTimer();
  ~ThreadFlowTimer() override;
  void schedule(std::chrono::milliseconds delay, std::function<void()> fire) override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

inline constexpr std::chrono::milliseconds kFlowTimeout{30000};

// The one hotkey flow that runs now (correct, compose or look-up) and the applying
// flag. A flow's request is its cancellation token: a newer flow cancels it with
// "new request", the flow time-out with "timeout". Safe to use from any thread.
class FlowRequests {
 public:
  explicit FlowRequests(std::shared_ptr<FlowTimer> timer,
                        std::chrono::milliseconds timeout = kFlowTimeout);

  // Cancels the current request with "new request", makes a new one current and
  // answers it; it fires "timeout" once the flow time-out has passed.
  CancellationTokenPtr startFlowRequest();
  // As startFlowRequest, but only while no result is being applied: nothing then, and
  // the running flow goes on untouched.
  CancellationTokenPtr startFlowRequestUnlessApplying();
  void endFlowRequest(const CancellationTokenPtr& request);
  bool isCurrentFlowRequest(const CancellationTokenPtr& request) const;
  // Runs `step` only while `request` is current; answers whether it ran.
  bool runIfCurrentFlow(const CancellationTokenPtr& request, const std::function<void()>& step);

  bool isApplying() const;
  void setApplying(bool applying);
  // Sets the applying flag unless `request` has fired, in one step, so that no newer
  // flow can start between the check and the flag. Answers whether it set it.
  bool beginApplying(const CancellationTokenPtr& request);

  // The flow time-out for requests started from now on (tests shorten it).
  void setFlowTimeout(std::chrono::milliseconds timeout);

 private:
  CancellationTokenPtr startLocked();

  std::shared_ptr<FlowTimer> timer_;
  mutable std::mutex mutex_;
  std::chrono::milliseconds timeout_;
  CancellationTokenPtr current_;
  bool applying_ = false;
};

}  // namespace quorvo::correction
