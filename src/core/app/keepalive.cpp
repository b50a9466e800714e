#include "core/app/keepalive.h"

#include <thread>

#include "core/logs/log.h"

namespace quorvo {

// The loop thread is detached, so what it reads lives in a shared block.
struct Keepalive::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool wanted = false;   // the flag the commands set
  bool running = false;  // the loop thread exists (it waits between flows)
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
  logs::debug("app_lib", "[keepalive] started");
  // The loop thread stays between flows: starting one for every model call would
  // cost each call a thread's creation right before its request goes out.
  if (shared_->running) {
    shared_->cv.notify_all();
    return;
  }
  shared_->running = true;
  std::thread(loop, shared_, events_, interval_).detach();
}

void Keepalive::stop() {
  bool was = false;
  {
    std::lock_guard lock(shared_->mutex);
    flag_ = false;
    was = shared_->wanted;
    shared_->wanted = false;
  }
  shared_->cv.notify_all();
  if (was) logs::debug("app_lib", "[keepalive] stopped");
}

void Keepalive::loop(std::shared_ptr<Shared> shared, std::shared_ptr<EventSink> events,
                     std::chrono::milliseconds interval) {
  std::unique_lock lock(shared->mutex);
  while (shared->alive) {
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
    shared->cv.wait(lock, [&] { return shared->wanted || !shared->alive; });
  }
  shared->running = false;
}

}  // namespace quorvo
