#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/app/events.h"

namespace quorvo {

// While a hotkey flow waits for the model, every window gets "keepalive-ping"
// twice a second. One flag for all flows: the first stop ends the pings.
class Keepalive {
 public:
  explicit Keepalive(std::shared_ptr<EventSink> events,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(500));
  ~Keepalive();

  void start();
  void stop();
  bool running() const { return flag_.load(); }

 private:
  struct Shared;
  static void loop(std::shared_ptr<Shared> shared, std::shared_ptr<EventSink> events,
                   std::chrono::milliseconds interval);

  std::shared_ptr<EventSink> events_;
  std::chrono::milliseconds interval_;
  std::atomic<bool> flag_{false};
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvo
