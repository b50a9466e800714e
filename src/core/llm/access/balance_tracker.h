#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/cancellation.h"

namespace quorvo::llm {

struct BalanceSnapshot {
  std::optional<double> balance;
  bool loading = false;
  std::optional<std::string> lastError;
};

struct BalanceResult {
  enum class Kind { SignedOut, Available, Unavailable, Stale };
  Kind kind = Kind::SignedOut;
  double balance = 0;  // available
  std::string error;   // unavailable

  static BalanceResult signedOut() { return {Kind::SignedOut, 0, {}}; }
  static BalanceResult available(double value) { return {Kind::Available, value, {}}; }
  static BalanceResult unavailable(std::string text) {
    return {Kind::Unavailable, 0, std::move(text)};
  }
  static BalanceResult stale() { return {Kind::Stale, 0, {}}; }
};

inline constexpr const char* kBalanceTimedOut = "Balance request timed out";
inline constexpr const char* kBalanceCancelled = "Balance request cancelled";

struct BalanceTrackerOptions {
  // The signed-in account, nothing when signed out.
  std::function<std::optional<std::string>()> getAccountId;
  // Asks for the balance; must give up when the token fires.
  std::function<double(const CancellationTokenPtr&)> fetchBalance;
  // Wall-clock milliseconds, for the throttle.
  std::function<double()> now;
  double throttleMs = 30'000;
  std::chrono::milliseconds timeoutMs{10'000};
  // Runs under the tracker's lock with the new snapshot: it must not call back into the tracker.
  std::function<void(const BalanceSnapshot&)> onChange;
};

// The credit balance of the signed-in account: one request per account at a
// time, at most one unforced request per throttle period, a time-out on each,
// and answers that arrive for a superseded request or another account dropped.
// refresh() blocks its caller (a worker) until its answer is known.
class BalanceTracker {
 public:
  explicit BalanceTracker(BalanceTrackerOptions options);

  BalanceSnapshot snapshot() const;
  BalanceResult refresh(bool force = false);
  void reset();
  // Callers waiting on a running request that another caller started.
  std::size_t joinedCallers() const;

 private:
  struct Flight {
    std::string account;
    std::uint64_t generation = 0;
    CancellationTokenPtr token;
    std::promise<BalanceResult> promise;
    std::shared_future<BalanceResult> result;
  };

  void publishLocked();
  void resetLocked();

  BalanceTrackerOptions options_;
  mutable std::mutex mutex_;
  BalanceSnapshot snapshot_;
  std::optional<double> lastSettledAt_;
  std::optional<std::string> lastAccount_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Flight> inFlight_;
  std::size_t joined_ = 0;
};

}  // namespace quorvo::llm
