#include <gtest/gtest.h>

#include "core/logs/log_sink.h"
#include "core/logs/page_log_budget.h"

namespace quorvo::logs {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  std::chrono::steady_clock::time_point now{};
  PageLogBudget budget{{64 * 1024, 1024}, [this] { return now; }};

  // Sends `count` records of `bytes` from `window`; answers how many were written.
  int send(const std::string& window, int count, std::size_t bytes) {
    int written = 0;
    for (int i = 0; i < count; ++i) written += budget.take(window, bytes).write ? 1 : 0;
    return written;
  }
};

TEST(PageLogBudget, AFloodingPageIsHeldToItsRateAndTheOthersAreNot) {
  Fixture f;
  // Ordinary records pass; a flood of records cut at the record limit passes
  // only as far as the burst reaches (64 KiB of 16 KiB records and their lines).
  EXPECT_EQ(f.send("main", 100, 80), 100);
  EXPECT_EQ(f.send("popup", 40, kMaxRecordBytes), 3);
  // Another window's budget is its own.
  EXPECT_EQ(f.send("logs", 3, kMaxRecordBytes), 3);
  // The budget comes back at its rate and no faster.
  EXPECT_EQ(f.send("popup", 40, kMaxRecordBytes), 0);
  f.now += 16s;
  EXPECT_EQ(f.send("popup", 40, kMaxRecordBytes), 1);
  // An hour later the whole burst is back, and no more.
  f.now += 1h;
  EXPECT_EQ(f.send("popup", 40, kMaxRecordBytes), 3);
}

TEST(PageLogBudget, ARunOfLeftOutRecordsIsSaidOnceAndCountedWhenThePageWritesAgain) {
  Fixture f;
  EXPECT_EQ(f.send("popup", 3, kMaxRecordBytes), 3);
  auto first = f.budget.take("popup", kMaxRecordBytes);
  EXPECT_FALSE(first.write);
  EXPECT_TRUE(first.firstLeftOut);
  for (int i = 0; i < 4; ++i) {
    auto next = f.budget.take("popup", kMaxRecordBytes);
    EXPECT_FALSE(next.write);
    EXPECT_FALSE(next.firstLeftOut);
  }
  f.now += 1s;
  auto resumed = f.budget.take("popup", 100);
  EXPECT_TRUE(resumed.write);
  EXPECT_EQ(resumed.leftOutBefore, 5u);
  auto after = f.budget.take("popup", 100);
  EXPECT_TRUE(after.write);
  EXPECT_EQ(after.leftOutBefore, 0u);
}

}  // namespace
}  // namespace quorvo::logs
