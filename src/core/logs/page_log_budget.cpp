/*
 * A per-window token bucket for page records. A window starts full at burstBytes, and on each take
 * it refills at bytesPerSecond for the time since its last take, capped at the burst. take then
 * charges the message bytes plus a fixed line cost. Refused records are counted, so the caller can
 * announce the start of a run of refusals and, on the next accepted record, how many were dropped.
 * One mutex guards the map, and windows are never removed from it.
 */
#include "core/logs/page_log_budget.h"

#include <algorithm>

namespace quorvo::logs {

namespace {
// A record costs its line's fixed fields as well, so a stream of empty records
// is held like any other.
constexpr std::size_t kLineBytes = 64;
}  // namespace

PageLogBudget::PageLogBudget(Options options, Clock clock)
    : options_(options), clock_(std::move(clock)) {
  // An empty clock falls back to the real steady clock; tests inject their own.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

PageLogBudget::Verdict PageLogBudget::take(const std::string& window, std::size_t bytes) {
  const auto now = clock_();
  const double burst = static_cast<double>(options_.burstBytes);
  std::lock_guard lock(mutex_);
  auto [it, fresh] = windows_.try_emplace(window);
  Window& w = it->second;
  if (fresh) {
    w.available = burst;
  } else {
    const double seconds = std::chrono::duration<double>(now - w.updated).count();
    // max(0.0, …) ignores a clock that steps backwards. Example: with 1000 bytes available, 2 s
    // elapsed and a rate of 8192 B/s, the balance becomes min(262144, 17384) = 17384.
    w.available = std::min(
        burst, w.available + std::max(0.0, seconds) * static_cast<double>(options_.bytesPerSecond));
  }
  w.updated = now;
  const double cost = static_cast<double>(bytes + kLineBytes);
  Verdict verdict;
  if (cost > w.available) {
    // Only the first refusal after a write, or on a fresh window, sets firstLeftOut; later
    // refusals in the run only add to the count.
    verdict.firstLeftOut = w.leftOut == 0;
    ++w.leftOut;
    return verdict;
  }
  w.available -= cost;
  verdict.write = true;
  verdict.leftOutBefore = w.leftOut;
  // The count is reported once, on this write, and then starts over.
  w.leftOut = 0;
  return verdict;
}

}  // namespace quorvo::logs
