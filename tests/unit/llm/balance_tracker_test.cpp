/*
 * Tests BalanceTracker with a scripted balance source, a changeable account and a fake clock. make
 * wires the options: account lookup under a lock, fetches through ScriptedBalance, the time read
 * from an atomic, a 50 ms timeout and every snapshot change recorded. Tests call refresh on the
 * test thread or on extra threads, using hold, waitForCalls and release to keep a fetch in flight
 * while they reset, switch account or add a second caller, then check the result kind and the
 * snapshot.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/llm/access/balance_tracker.h"

namespace quorvo::llm {
namespace {

// A balance source the test controls: counts calls, can hold an answer until
// released, and can ignore its token (an answer that arrives regardless).
class ScriptedBalance {
 public:
  // Counts the call and wakes waitForCalls, then either sleeps on the token or waits for release.
  // After release it throws the error text if one is set, else returns value.
  double fetch(const CancellationTokenPtr& token) {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    if (hangUntilTimeout) {
      // The lock is dropped before the long sleep so calls and waitForCalls still work; the
      // tracker's 50 ms timeout is expected to end the request through the token.
      lock.unlock();
      token->sleepFor(std::chrono::hours(1));
      return 0;
    }
    changed_.wait(lock, [&] { return !hold_; });
    if (!error.empty()) throw std::runtime_error(error);
    return value;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    // Notifying after the lock is released wakes every held fetch; they share this condition
    // variable with waitForCalls.
    changed_.notify_all();
  }
  void waitForCalls(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= count; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Test knobs, not guarded by the mutex: tests set them only between refreshes, while no fetch is
  // running.
  double value = 7;
  std::string error;
  bool hangUntilTimeout = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool hold_ = false;
};

class BalanceTrackerTest : public ::testing::Test {
 protected:
  BalanceTracker make() {
    BalanceTrackerOptions options;
    options.getAccountId = [this]() -> std::optional<std::string> {
      std::lock_guard lock(accountMutex);
      return account;
    };
    options.fetchBalance = [this](const CancellationTokenPtr& token) {
      return source.fetch(token);
    };
    options.now = [this] { return now.load(); };
    options.timeoutMs = std::chrono::milliseconds(50);
    // Every snapshot change is appended, so the last entry shows the state after the latest
    // refresh.
    options.onChange = [this](const BalanceSnapshot& snapshot) { changes.push_back(snapshot); };
    return BalanceTracker(options);
  }
  void setAccount(std::optional<std::string> id) {
    std::lock_guard lock(accountMutex);
    account = std::move(id);
  }

  std::mutex accountMutex;
  std::optional<std::string> account = "user-1";
  // The clock only moves when a test adds to it, which makes the throttle windows exact.
  std::atomic<double> now{1'000'000};
  ScriptedBalance source;
  std::vector<BalanceSnapshot> changes;
};

TEST_F(BalanceTrackerTest, ThrottlesUnforcedRefreshes) {
  auto tracker = make();
  auto first = tracker.refresh();
  EXPECT_EQ(first.kind, BalanceResult::Kind::Available);
  EXPECT_EQ(first.balance, 7);

  // Ten thousand units on, an unforced refresh is still answered from the snapshot without calling
  // the source.
  now = now + 10'000;
  source.value = 9;
  auto second = tracker.refresh();
  EXPECT_EQ(second.balance, 7) << "answered from the snapshot";
  EXPECT_EQ(source.calls(), 1);

  auto forced = tracker.refresh(true);
  EXPECT_EQ(forced.balance, 9);
  EXPECT_EQ(source.calls(), 2);

  // Thirty thousand units after the forced fetch, the throttle no longer holds and a third call is
  // made.
  now = now + 30'000;
  tracker.refresh();
  EXPECT_EQ(source.calls(), 3) << "the throttle period is over";
  EXPECT_FALSE(tracker.snapshot().loading);
}

TEST_F(BalanceTrackerTest, ARunningRefreshIsJoinedEvenWhenForced) {
  auto tracker = make();
  source.hold();
  BalanceResult a, b;
  std::thread first([&] { a = tracker.refresh(); });
  source.waitForCalls(1);
  EXPECT_TRUE(tracker.snapshot().loading);
  std::thread second([&] { b = tracker.refresh(true); });
  while (tracker.joinedCallers() == 0) std::this_thread::yield();
  source.release();
  first.join();
  second.join();
  // One call serves both callers; the forced one receives the same balance of 7.
  EXPECT_EQ(source.calls(), 1);
  EXPECT_EQ(a.kind, BalanceResult::Kind::Available);
  EXPECT_EQ(b.kind, BalanceResult::Kind::Available);
  EXPECT_EQ(b.balance, 7);
}

TEST_F(BalanceTrackerTest, AnAnswerAfterAResetIsStale) {
  auto tracker = make();
  source.hold();
  BalanceResult result;
  std::thread running([&] { result = tracker.refresh(); });
  source.waitForCalls(1);
  // The reset comes while the fetch is held, so the answer that arrives after release must be
  // discarded.
  tracker.reset();
  source.release();  // the answer arrives although the request was aborted
  running.join();
  EXPECT_EQ(result.kind, BalanceResult::Kind::Stale);
  auto snapshot = tracker.snapshot();
  EXPECT_FALSE(snapshot.balance);
  EXPECT_FALSE(snapshot.loading);
  EXPECT_FALSE(snapshot.lastError);
}

TEST_F(BalanceTrackerTest, AnAnswerForAnotherAccountIsStale) {
  auto tracker = make();
  source.hold();
  BalanceResult result;
  std::thread running([&] { result = tracker.refresh(); });
  source.waitForCalls(1);
  // Switching account mid-fetch makes the answer Stale; the new account is not throttled, so the
  // next refresh fetches again.
  setAccount("user-2");
  source.release();
  running.join();
  EXPECT_EQ(result.kind, BalanceResult::Kind::Stale);
  EXPECT_FALSE(tracker.snapshot().balance);
  EXPECT_EQ(tracker.refresh().kind, BalanceResult::Kind::Available) << "the new account asks";
  EXPECT_EQ(source.calls(), 2);
}

TEST_F(BalanceTrackerTest, ATimedOutRequestIsUnavailableAndThrottled) {
  auto tracker = make();
  source.hangUntilTimeout = true;
  auto result = tracker.refresh();
  EXPECT_EQ(result.kind, BalanceResult::Kind::Unavailable);
  EXPECT_EQ(result.error, "Balance request timed out");
  EXPECT_EQ(tracker.snapshot().lastError, "Balance request timed out");
  EXPECT_FALSE(tracker.snapshot().loading);

  // 29 000 units later the timeout result is still throttled: the same error is returned and no
  // second call is made.
  now = now + 29'000;
  auto again = tracker.refresh();
  EXPECT_EQ(again.kind, BalanceResult::Kind::Unavailable);
  EXPECT_EQ(again.error, "Balance request timed out");
  EXPECT_EQ(source.calls(), 1);
}

TEST_F(BalanceTrackerTest, FailuresAndSigningOut) {
  auto tracker = make();
  source.error = "balance HTTP 500";
  auto failed = tracker.refresh();
  EXPECT_EQ(failed.kind, BalanceResult::Kind::Unavailable);
  EXPECT_EQ(failed.error, "balance HTTP 500");

  source.error.clear();
  // A forced refresh that succeeds clears the earlier error from the snapshot.
  EXPECT_EQ(tracker.refresh(true).kind, BalanceResult::Kind::Available);
  EXPECT_FALSE(tracker.snapshot().lastError) << "a new request clears the error";

  // With no account, refresh answers SignedOut and the balance is cleared, as the last recorded
  // change confirms.
  setAccount(std::nullopt);
  EXPECT_EQ(tracker.refresh().kind, BalanceResult::Kind::SignedOut);
  EXPECT_FALSE(tracker.snapshot().balance);
  ASSERT_FALSE(changes.empty());
  EXPECT_FALSE(changes.back().balance);
}

}  // namespace
}  // namespace quorvo::llm
