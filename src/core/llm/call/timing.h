#pragma once

#include <chrono>
#include <memory>

#include "core/app/cancellation.h"

namespace quorvo::llm {

// The clocks and the sleep that the model layer's rules depend on, in one seam so
// that tests run the back-off waits on a fake clock.
class Timing {
 public:
  virtual ~Timing() = default;
  // Monotonic milliseconds, for durations.
  virtual double nowMs() = 0;
  // Wall-clock time, for "retry-after" dates.
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Waits `duration`; throws OperationAborted as soon as `token` fires.
  virtual void sleep(std::chrono::milliseconds duration, const CancellationTokenPtr& token) = 0;
};

class SystemTiming : public Timing {
 public:
  double nowMs() override;
  std::chrono::system_clock::time_point wallNow() override;
  void sleep(std::chrono::milliseconds duration, const CancellationTokenPtr& token) override;
};

std::shared_ptr<Timing> systemTiming();

}  // namespace quorvo::llm
