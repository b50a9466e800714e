#include "core/app/keepalive.h"

#include <thread>

#include "core/logs/log.h"

namespace quorvo {

// The loop thread is detached, so what it reads lives in a shared block.
struct Keepalive::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool wanted = false;   // the flag the commands set
  bool running = false;  // a loop thread exists
  bool alive = true;
};

Keepalive::Keepalive(std::shared_ptr<EventSink> events, std::chrono::milliseconds interval)
    : events_(std::move(events)), interval_(interval), shared_(std::make_shared<Shared>()) {}

Keepalive::~Keepalive() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
  }
  stop();
}

void Keepalive::start() {
  std::lock_guard lock(shared_->mutex);
  flag_ = true;
  if (shared_->wanted) return;
  shared_->wanted = true;
  // A stop followed by a start within one interval finds the old thread still
  // there; it goes on instead of a second one being started.
  if (shared_->running) return;
  shared_->running = true;
  logs::debug("app_lib", "[keepalive] started");
  std::thread(loop, shared_, events_, interval_).detach();
}

void Keepalive::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    flag_ = false;
    shared_->wanted = false;
  }
  shared_->cv.notify_all();
}

void Keepalive::loop(std::shared_ptr<Shared> shared, std::shared_ptr<EventSink> events,
                     std::chrono::milliseconds interval) {
  std::unique_lock lock(shared->mutex);
  while (shared->wanted && shared->alive) {
    lock.unlock();
    try {
      events->emit("keepalive-ping", nullptr);
    } catch (...) {
      // A failed emit never stops the pings.
    }
    lock.lock();
    shared->cv.wait_for(lock, interval, [&] { return !shared->wanted || !shared->alive; });
  }
  shared->running = false;
  lock.unlock();
  logs::debug("app_lib", "[keepalive] stopped");
}

}  // namespace quorvo
