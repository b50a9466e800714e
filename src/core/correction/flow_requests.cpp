/*
 * Keeps track of the single running hotkey flow and the applying flag under one mutex, and
 * supplies a timer with its own thread that fires each flow's time-out. startLocked puts a fresh
 * cancellation token in place and cancels the one it replaced. It then schedules a time-out that
 * holds only a weak reference, so a request that every owner has dropped is neither kept alive nor
 * cancelled late. Callers start a request, check it or run steps while it is current, set the
 * applying flag through beginApplying before pasting, and end the request with endFlowRequest.
 */
#include "core/correction/flow_requests.h"

#include <utility>

namespace quorvo::correction {

// thread_ is the last member, so the thread starts only after the mutex, the condition and the map
// it uses already exist.
ThreadFlowTimer::ThreadFlowTimer() : thread_([this] { run(); }) {}

ThreadFlowTimer::~ThreadFlowTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // join waits for a callback that is running at that moment; callbacks still waiting in due_ are
  // destroyed with the map.
  thread_.join();
}

void ThreadFlowTimer::schedule(std::chrono::milliseconds delay, std::function<void()> fire) {
  {
    std::lock_guard lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + delay, std::move(fire));
  }
  wake_.notify_all();
}

void ThreadFlowTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // due_ is ordered by due time, so begin() is the earliest; callbacks with equal times stay in
    // the order they were scheduled.
    auto next = due_.begin()->first;
    if (std::chrono::steady_clock::now() < next) {
      // The wait can end early when a sooner callback was scheduled or a stop was asked for; the
      // loop then checks again instead of firing.
      wake_.wait_until(lock, next);
      continue;
    }
    auto fire = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    // The lock is released around the callback so that it, or another thread, can call schedule
    // meanwhile without deadlock.
    lock.unlock();
    fire();
    lock.lock();
  }
}

FlowRequests::FlowRequests(std::shared_ptr<FlowTimer> timer, std::chrono::milliseconds timeout)
    : timer_(std::move(timer)), timeout_(timeout) {}

// The caller must already hold mutex_.
CancellationTokenPtr FlowRequests::startLocked() {
  auto previous = std::exchange(current_, CancellationToken::create());
  // The replaced request is cancelled with the new-request reason before the new request is handed
  // out.
  if (previous) previous->cancel(kReasonNewRequest);
  std::weak_ptr<CancellationToken> weak = current_;
  timer_->schedule(timeout_, [weak] {
    if (auto token = weak.lock()) token->cancel(kReasonTimeout);
  });
  return current_;
}

CancellationTokenPtr FlowRequests::startFlowRequest() {
  std::lock_guard lock(mutex_);
  return startLocked();
}

CancellationTokenPtr FlowRequests::startFlowRequestUnlessApplying() {
  std::lock_guard lock(mutex_);
  if (applying_) return nullptr;
  return startLocked();
}

void FlowRequests::endFlowRequest(const CancellationTokenPtr& request) {
  std::lock_guard lock(mutex_);
  // Only a request that is still current is cleared, so a flow ending after a newer one started
  // leaves the newer one in place.
  if (current_ == request) current_.reset();
}

bool FlowRequests::isCurrentFlowRequest(const CancellationTokenPtr& request) const {
  std::lock_guard lock(mutex_);
  return request && current_ == request;
}

bool FlowRequests::runIfCurrentFlow(const CancellationTokenPtr& request,
                                    const std::function<void()>& step) {
  // The lock is held only for the check and not while step runs, so step may call back into this
  // object.
  if (!isCurrentFlowRequest(request)) return false;
  step();
  return true;
}

bool FlowRequests::isApplying() const {
  std::lock_guard lock(mutex_);
  return applying_;
}

void FlowRequests::setApplying(bool applying) {
  std::lock_guard lock(mutex_);
  applying_ = applying;
}

bool FlowRequests::beginApplying(const CancellationTokenPtr& request) {
  std::lock_guard lock(mutex_);
  if (request->cancelled()) return false;
  applying_ = true;
  return true;
}

void FlowRequests::setFlowTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  timeout_ = timeout;
}

}  // namespace quorvo::correction
