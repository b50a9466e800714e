/*
 * Runs posted jobs on a fixed set of threads that share one deque, guarded by mutex_ and woken
 * through cv_. Each thread pops jobs in FIFO order. A thread exits only once stopping_ is set and
 * the queue is empty.
 */
#include "core/app/worker_pool.h"

#include <exception>

#include "core/logs/log.h"

namespace quorvo {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A thread exits only when the queue is empty, so while stopping it keeps draining the jobs
      // already queued.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Exceptions are caught and logged so that a failing job does not end its thread.
    try {
      job();
    } catch (const std::exception& e) {
      logs::error("app_lib", std::string("[app] worker job failed: ") + e.what());
    } catch (...) {
      logs::error("app_lib", "[app] worker job failed");
    }
  }
}

}  // namespace quorvo
