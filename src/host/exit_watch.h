#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvo::host {

struct ExitTimings {
  std::chrono::milliseconds grace{4000};
  std::chrono::milliseconds afterHandOver{2000};
  std::chrono::milliseconds mainLoopAnswer{2000};
  // The whole exit, the hand-over included: above the hand-over's own bound (the
  // clipboard manager's wait and the keeper's start, 30 s) and the capture's end.
  std::chrono::milliseconds whole{40000};
};

// Bounds the program's exit. Once the exit has begun (a signal, the tray's Quit, an
// update's restart), the process ends at the latest `grace` after that beginning or
// `afterHandOver` after the clipboard's hand-over, whichever is later: the hand-over
// waits for the clipboard manager or the keeper and may take its time, nothing else may
// hold the end (a page whose web process does not answer, a worker waiting on the
// network, the engine's own shut-down). Whatever runs, the hand-over too, the process
// ends `whole` after the beginning, and the line says what held it.
//
// The hand-over is the one step the exit must not skip. The main thread does it once its
// loop has ended; when the loop does not take the exit up within `mainLoopAnswer` (the
// main thread is held somewhere), the watch does it on its own thread instead.
//
// No GTK: the program hands it the hand-over and the end of the process.
class ExitWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Timings = ExitTimings;
  // `end` ends the process with the line that says what held it; it does not return in
  // the program.
  ExitWatch(std::function<void()> handOver, std::function<void(const std::string& line)> end,
            Timings timings = {});
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // The exit began; `why` names it in the line. Any thread; the first call counts.
  void begin(const std::string& why);
  // What the exit does now, named if the end comes while it still does it.
  void stage(const std::string& what);
  // The main thread's hand-over, once its loop has ended. When the watch took it over,
  // this waits for the watch's to be done. The bound on the whole exit holds either way.
  void handOver();

  // When the watch ends the process; while the hand-over runs, only the bound on the
  // whole exit.
  static Clock::time_point endAt(Clock::time_point began,
                                 std::optional<Clock::time_point> handedOver, bool handingOver,
                                 const Timings& timings);

 private:
  enum class HandOver { NotBegun, Running, Done };
  void watch();
  std::string startHandOver();
  void runHandOver(std::unique_lock<std::mutex>& lock, const std::string& before, bool watchOwn);

  std::function<void()> handOver_;
  std::function<void(const std::string&)> end_;
  Timings timings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> began_;
  std::string why_;
  std::string stage_;
  HandOver handOverState_ = HandOver::NotBegun;
  std::optional<Clock::time_point> handedOver_;
  std::thread thread_;
  // The watch's own hand-over, on a thread of its own so that the watch still bounds it.
  std::thread handOverThread_;
  bool closing_ = false;  // the watch is destroyed (tests): its thread leaves
};

}  // namespace quorvo::host
