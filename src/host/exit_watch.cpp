#include "host/exit_watch.h"

#include <algorithm>

#include "core/logs/log.h"

namespace quorvo::host {

namespace {
std::string seconds(std::chrono::steady_clock::duration d) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}
}  // namespace

ExitWatch::ExitWatch(std::function<void()> handOver,
                     std::function<void(const std::string& line)> end, Timings timings)
    : handOver_(std::move(handOver)), end_(std::move(end)), timings_(timings) {}

ExitWatch::~ExitWatch() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (handOverThread_.joinable()) handOverThread_.join();
}

ExitWatch::Clock::time_point ExitWatch::endAt(Clock::time_point began,
                                              std::optional<Clock::time_point> handedOver,
                                              bool handingOver, const Timings& timings) {
  // A hand-over that does not end (a manager or keeper that holds it, a clipboard
  // connection that no longer answers) must not keep the program for ever.
  const auto whole = began + timings.whole;
  if (handingOver) return whole;
  auto at = began + timings.grace;
  if (handedOver) at = std::max(at, *handedOver + timings.afterHandOver);
  return std::min(at, whole);
}

void ExitWatch::begin(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (began_) return;
  began_ = Clock::now();
  why_ = why;
  stage_ = "waiting for the main loop to end";
  thread_ = std::thread([this] { watch(); });
}

void ExitWatch::stage(const std::string& what) {
  std::lock_guard lock(mutex_);
  stage_ = what;
}

namespace {
constexpr const char* kHandingOver = "handing the clipboard over";
}  // namespace

// Under the lock: the hand-over runs from now on, and the watch bounds it as such.
// Answers the stage it replaces.
std::string ExitWatch::startHandOver() {
  std::string before = stage_;
  handOverState_ = HandOver::Running;
  stage_ = kHandingOver;
  changed_.notify_all();
  return before;
}

void ExitWatch::runHandOver(std::unique_lock<std::mutex>& lock, const std::string& before,
                            bool watchOwn) {
  lock.unlock();
  if (handOver_) handOver_();
  lock.lock();
  handOverState_ = HandOver::Done;
  handedOver_ = Clock::now();
  // The watch's own hand-over leaves the main thread where it was.
  if (watchOwn && stage_ == kHandingOver) stage_ = before;
  changed_.notify_all();
}

void ExitWatch::handOver() {
  std::unique_lock lock(mutex_);
  if (handOverState_ == HandOver::NotBegun) {
    const std::string before = startHandOver();
    return runHandOver(lock, before, false);
  }
  changed_.wait(lock, [&] { return handOverState_ == HandOver::Done || closing_; });
}

void ExitWatch::watch() {
  std::unique_lock lock(mutex_);
  const auto began = *began_;
  // A main thread held elsewhere never gets to the hand-over: the watch does it.
  if (!changed_.wait_until(lock, began + timings_.mainLoopAnswer,
                           [&] { return handOverState_ != HandOver::NotBegun || closing_; })) {
    logs::warn("app_lib", "[app] the main loop did not end within " +
                              seconds(timings_.mainLoopAnswer) +
                              " of the exit; the clipboard is handed over without it");
    const std::string before = startHandOver();
    handOverThread_ = std::thread([this, before] {
      std::unique_lock own(mutex_);
      runHandOver(own, before, true);
    });
  }
  for (;;) {
    if (closing_) return;
    const auto at = endAt(began, handedOver_, handOverState_ == HandOver::Running, timings_);
    if (Clock::now() >= at) break;
    changed_.wait_until(lock, at);
  }
  const std::string line = "[app] the exit" + (why_.empty() ? "" : " on " + why_) +
                           " was still held after " + seconds(Clock::now() - began) + " (" +
                           stage_ + "); ending the program now";
  lock.unlock();
  end_(line);
}

}  // namespace quorvo::host
