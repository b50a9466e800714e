/*
 * Serialises material-generation jobs over a State held by shared_ptr: a mutex, a condition
 * variable, the current run, a waiting deque and a draining flag. The shared_ptr lets a drain on
 * the executor's thread outlive the object. submit queues a run and starts a drain only when none
 * is active. drain pops runs one at a time and publishes each as current. keepOnly and release
 * cancel tokens, while awaitProfile, release and waitIdle wait on the changed condition, which
 * every state change notifies.
 */
#include "core/practice/generation_runs.h"

#include <algorithm>

#include "core/logs/log.h"

namespace quorvo::practice {

namespace {

// How often a wait looks at its abort signal.
constexpr auto kAbortPoll = std::chrono::milliseconds(50);

}  // namespace

GenerationRuns::GenerationRuns(Executor executor) : executor_(std::move(executor)) {}

GenerationRuns::~GenerationRuns() {
  // A nullopt active equals no profile, so every waiting run is dropped and the running one
  // cancelled.
  keepOnly(std::nullopt);
}

// A cancelled current run no longer counts, so a new submit for its profile queues behind it while
// it winds down.
bool GenerationRuns::hasProfileLocked(const State& state, std::int64_t profileId) {
  if (state.current && state.current->profileId == profileId &&
      !state.current->token->cancelled()) {
    return true;
  }
  return std::any_of(state.waiting.begin(), state.waiting.end(),
                     [&](const Run& run) { return run.profileId == profileId; });
}

bool GenerationRuns::submit(std::int64_t profileId, Job job) {
  bool startDrain = false;
  {
    std::lock_guard lock(state_->mutex);
    if (hasProfileLocked(*state_, profileId)) return false;
    state_->waiting.push_back(Run{profileId, CancellationToken::create(), std::move(job)});
    // Set under the lock, so exactly one caller starts a drain; the others find their run picked
    // up by the drain already looping.
    if (!state_->draining) {
      state_->draining = true;
      startDrain = true;
    } else {
      logs::info("practice", "material generation queued behind another profile's run");
    }
  }
  state_->changed.notify_all();
  if (!startDrain) return true;
  // The drain gets its own copy of the shared state.
  auto state = state_;
  if (executor_) {
    executor_([state] { drain(state); });
  } else {
    drain(state);
  }
  return true;
}

// Runs the queue until it is empty; one drain at a time, so runs never overlap.
void GenerationRuns::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    Run run;
    {
      std::lock_guard lock(state->mutex);
      // Clears the previous run before looking for the next, so current never names a finished
      // run.
      state->current.reset();
      if (state->waiting.empty()) {
        state->draining = false;
        state->changed.notify_all();
        return;
      }
      run = std::move(state->waiting.front());
      state->waiting.pop_front();
      // current keeps the profile and token but no job; the job's captures live only in the local
      // run.
      state->current = Run{run.profileId, run.token, nullptr};
    }
    state->changed.notify_all();
    try {
      // A run cancelled while waiting is popped without running its job.
      if (!run.token->cancelled()) run.job(run.token);
    } catch (const OperationAborted&) {
      // Cancelled with its profile, or by the end of the program.
    } catch (const std::exception& e) {
      logs::warn("practice", std::string("practice material generation failed: ") + e.what());
    }
  }
}

void GenerationRuns::keepOnly(std::optional<std::int64_t> active) {
  CancellationTokenPtr running;
  {
    std::lock_guard lock(state_->mutex);
    // Comparing with an optional makes a nullopt active cancel the running run of any profile.
    if (state_->current && state_->current->profileId != active) running = state_->current->token;
    std::erase_if(state_->waiting, [&](const Run& run) { return run.profileId != active; });
  }
  // The token is cancelled with the mutex released.
  if (running && !running->cancelled()) {
    logs::info("practice", "material generation cancelled: its profile is no longer active");
    running->cancel(kReasonCancelled);
  }
  state_->changed.notify_all();
}

bool GenerationRuns::release(std::int64_t profileId, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::erase_if(state_->waiting, [&](const Run& run) { return run.profileId == profileId; });
  if (state_->current && state_->current->profileId == profileId) {
    auto token = state_->current->token;
    // Cancels with the lock released, then retakes it for the wait.
    lock.unlock();
    logs::info("practice", "material generation cancelled: its profile is being removed");
    token->cancel(kReasonCancelled);
    lock.lock();
  }
  state_->changed.notify_all();
  // wait_for with a predicate returns the predicate's value, so a timeout while the profile still
  // runs gives false.
  return state_->changed.wait_for(
      lock, timeout, [&] { return !(state_->current && state_->current->profileId == profileId); });
}

bool GenerationRuns::awaitProfile(std::int64_t profileId, const CancellationTokenPtr& abort) {
  std::unique_lock lock(state_->mutex);
  // Loops on the predicate, so a spurious or poll wake-up only re-checks.
  while (hasProfileLocked(*state_, profileId)) {
    if (abort && abort->cancelled()) return false;
    state_->changed.wait_for(lock, kAbortPoll);
  }
  return !(abort && abort->cancelled());
}

bool GenerationRuns::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->current.has_value() || !state_->waiting.empty();
}

std::optional<std::int64_t> GenerationRuns::runningProfile() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->current) return std::nullopt;
  return state_->current->profileId;
}

bool GenerationRuns::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(
      lock, timeout, [&] { return !state_->current.has_value() && state_->waiting.empty(); });
}

}  // namespace quorvo::practice
