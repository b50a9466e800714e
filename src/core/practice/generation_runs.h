#pragma once

// The material generation that practice sessions leave behind them. The rules:
// - one run at a time, each for one language profile; a run is waiting, then running, then gone;
// - a profile has at most one run that is not cancelled: asking again joins it;
// - a run for another profile than the running one waits behind it, never skipped;
// - a change of the active profile, wherever it comes from, cancels the running run of every
//   other profile and drops their waiting ones; so does the end of the program (no active one);
// - a profile about to be removed has its runs cancelled and is waited for until none runs;
// - a start waits only for a run of its own profile.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app/cancellation.h"

namespace quorvo::practice {

class GenerationRuns {
 public:
  // A run's work; it stops soon after its token fires.
  using Job = std::function<void(const CancellationTokenPtr&)>;
  // Runs the drain of the queue on a thread the caller does not wait for; unset runs it in the
  // caller.
  using Executor = std::function<void(std::function<void()>)>;

  explicit GenerationRuns(Executor executor = nullptr);
  // Cancels every run; the executor's thread finishes the one in hand.
  ~GenerationRuns();
  GenerationRuns(const GenerationRuns&) = delete;
  GenerationRuns& operator=(const GenerationRuns&) = delete;

  // Queues a run for the profile behind whatever runs now. A run of the same profile that runs
  // or waits already is the one to wait for: false, and nothing is queued. The queue holds at most
  // one run per profile, so it is bounded by the number of profiles.
  bool submit(std::int64_t profileId, Job job);
  // Cancels the running and the waiting runs of every profile but `active` (all of them without
  // one). A waiting run is dropped: its sources keep no material, and the profile's next start
  // finds them uncovered and asks again.
  void keepOnly(std::optional<std::int64_t> active);
  // Cancels the profile's runs and waits, at most `timeout`, until none of them runs: its rows
  // can then go without a write racing them. False when the wait timed out.
  bool release(std::int64_t profileId, std::chrono::milliseconds timeout);
  // Waits while a run of the profile runs or waits; false when `abort` fired first.
  bool awaitProfile(std::int64_t profileId, const CancellationTokenPtr& abort);

  bool running() const;
  std::optional<std::int64_t> runningProfile() const;
  // Waits, at most `timeout`, until nothing runs or waits; false when the wait timed out.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  struct Run {
    std::int64_t profileId = 0;
    CancellationTokenPtr token;
    Job job;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Run> current;
    std::deque<Run> waiting;
    bool draining = false;
  };
  static void drain(const std::shared_ptr<State>& state);
  static bool hasProfileLocked(const State& state, std::int64_t profileId);

  Executor executor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvo::practice
