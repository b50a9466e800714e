#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quorvo::logs {

// A page's budget: what it may write at once, and how fast that comes back.
struct PageLogBudgetOptions {
  std::size_t burstBytes = 256 * 1024;
  std::size_t bytesPerSecond = 8 * 1024;
};

// How much of the log the pages may fill. Each window's records draw on a budget
// of bytes that refills at a steady rate: ordinary logging never reaches it, a
// burst passes, but a page that floods the log (every record cut at
// kMaxRecordBytes, 32 of them fill a file) is held to the rate, so the records
// before it stay in the log for minutes instead of being rotated out at once.
class PageLogBudget {
 public:
  using Options = PageLogBudgetOptions;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What to do with one record.
  struct Verdict {
    bool write = false;
    // This refusal starts a run of refused records: say so once.
    bool firstLeftOut = false;
    // Written after a run of refusals: this many were left out before it.
    std::uint64_t leftOutBefore = 0;
  };

  explicit PageLogBudget(Options options = {}, Clock clock = {});

  // A record of `bytes` (its message as the log keeps it) from `window`'s page.
  Verdict take(const std::string& window, std::size_t bytes);

 private:
  struct Window {
    double available = 0;
    std::chrono::steady_clock::time_point updated;
    std::uint64_t leftOut = 0;
  };

  Options options_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

}  // namespace quorvo::logs
