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
}

std::optional<ExitWatch::Clock::time_point> ExitWatch::endAt(
    Clock::time_point began, std::optional<Clock::time_point> handedOver, bool handingOver,
    const Timings& timings) {
  if (handingOver) return std::nullopt;
  auto at = began + timings.grace;
  if (handedOver) at = std::max(at, *handedOver + timings.afterHandOver);
  return at;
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

void ExitWatch::runHandOver(std::unique_lock<std::mutex>& lock) {
  constexpr const char* kHandingOver = "handing the clipboard over";
  const std::string before = stage_;
  handOverState_ = HandOver::Running;
  stage_ = kHandingOver;
  lock.unlock();
  if (handOver_) handOver_();
  lock.lock();
  handOverState_ = HandOver::Done;
  handedOver_ = Clock::now();
  // The watch's own hand-over leaves the main thread where it was.
  if (stage_ == kHandingOver && std::this_thread::get_id() == thread_.get_id()) stage_ = before;
  changed_.notify_all();
}

void ExitWatch::handOver() {
  std::unique_lock lock(mutex_);
  if (handOverState_ == HandOver::NotBegun) return runHandOver(lock);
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
    runHandOver(lock);
  }
  for (;;) {
    if (closing_) return;
    const auto at = endAt(began, handedOver_, handOverState_ == HandOver::Running, timings_);
    if (!at) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() >= *at) break;
    changed_.wait_until(lock, *at);
  }
  const std::string line = "[app] the exit" + (why_.empty() ? "" : " on " + why_) +
                           " was still held after " + seconds(Clock::now() - began) + " (" +
                           stage_ + "); ending the program now";
  lock.unlock();
  end_(line);
}

}  // namespace quorvo::host
