/*
 * Provides the production clocks and sleep: steady-clock milliseconds for durations, the system
 * clock for wall time, and a sleep that goes through the token when one is given. systemTiming
 * hands out one shared instance.
 */
#include "core/llm/call/timing.h"

#include <thread>

namespace quorvo::llm {

double SystemTiming::nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point SystemTiming::wallNow() {
  return std::chrono::system_clock::now();
}

void SystemTiming::sleep(std::chrono::milliseconds duration, const CancellationTokenPtr& token) {
  if (token) {
    token->sleepFor(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::shared_ptr<Timing> systemTiming() {
  static auto timing = std::make_shared<SystemTiming>();
  return timing;
}

}  // namespace quorvo::llm
