/*
 * Tests FlowRequests, which keeps one current flow request and cancels it with a reason when a
 * newer one starts or its timeout fires. It can also refuse a new start while a result is being
 * applied. ThreadFlowTimer is tested on the real clock. The FlowRequests fixture drives timeouts
 * through a ManualFlowTimer, so time passes only when a test advances it.
 */
#include <gtest/gtest.h>

#include "core/correction/flow_requests.h"
#include "unit/correction/correction_test_support.h"

namespace quorvo::correction {
namespace {

using namespace std::chrono_literals;

class FlowRequestsTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ManualFlowTimer> timer_ = std::make_shared<testing::ManualFlowTimer>();
  // Declared after timer_, so the timer already exists when FlowRequests is built with it.
  FlowRequests requests_{timer_};
};

TEST_F(FlowRequestsTest, ANewRequestAbortsTheCurrentOneAsNewRequest) {
  auto first = requests_.startFlowRequest();
  auto second = requests_.startFlowRequest();
  EXPECT_EQ(first->reason(), "new request");
  EXPECT_FALSE(second->cancelled());
  EXPECT_FALSE(requests_.isCurrentFlowRequest(first));
  EXPECT_TRUE(requests_.isCurrentFlowRequest(second));

  // Ending a request that is no longer current leaves the current one alone.
  requests_.endFlowRequest(first);
  EXPECT_TRUE(requests_.isCurrentFlowRequest(second));
  bool ran = false;
  // runIfCurrentFlow runs the callback and returns true only for the current request. first's
  // callback is skipped, so ran becomes true only through second.
  EXPECT_FALSE(requests_.runIfCurrentFlow(first, [&] { ran = true; }));
  EXPECT_TRUE(requests_.runIfCurrentFlow(second, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  requests_.endFlowRequest(second);
  EXPECT_FALSE(requests_.isCurrentFlowRequest(second));
}

TEST_F(FlowRequestsTest, ARequestTimesOutAfterThirtySecondsOnTheFlowClock) {
  auto request = requests_.startFlowRequest();
  // The default timeout is 30000 ms. One millisecond short leaves the request live, and the next
  // millisecond cancels it with reason timeout.
  timer_->advance(29999ms);
  EXPECT_FALSE(request->cancelled());
  timer_->advance(1ms);
  EXPECT_EQ(request->reason(), "timeout");
  // A time-out does not end the request: it is still the current one.
  EXPECT_TRUE(requests_.isCurrentFlowRequest(request));

  // The new timeout applies to requests started after it is set.
  requests_.setFlowTimeout(500ms);
  auto shorter = requests_.startFlowRequest();
  timer_->advance(500ms);
  EXPECT_EQ(shorter->reason(), "timeout");
}

TEST_F(FlowRequestsTest, WhileApplyingNoNewFlowStarts) {
  auto request = requests_.startFlowRequest();
  ASSERT_TRUE(requests_.beginApplying(request));
  EXPECT_TRUE(requests_.isApplying());
  // While applying, a start attempt returns nullptr and leaves the request being applied
  // uncancelled.
  EXPECT_EQ(requests_.startFlowRequestUnlessApplying(), nullptr);
  EXPECT_FALSE(request->cancelled());
  requests_.setApplying(false);
  auto next = requests_.startFlowRequestUnlessApplying();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(request->reason(), "new request");
  // A request whose signal fired cannot begin applying.
  EXPECT_FALSE(requests_.beginApplying(request));
  EXPECT_FALSE(requests_.isApplying());
}

}  // namespace
}  // namespace quorvo::correction

namespace quorvo::correction {
namespace {

TEST(ThreadFlowTimerTest, FiresInTimeOrderAndDropsWhatIsPendingAtDestruction) {
  std::mutex mutex;
  std::vector<int> fired;
  {
    ThreadFlowTimer timer;
    // Due in an hour, so it is still pending when the timer is destroyed at the end of the block;
    // the final check expects it never ran.
    timer.schedule(std::chrono::hours(1), [&] { fired.push_back(3); });
    timer.schedule(std::chrono::milliseconds(20), [&] {
      std::lock_guard lock(mutex);
      fired.push_back(2);
    });
    timer.schedule(std::chrono::milliseconds(0), [&] {
      std::lock_guard lock(mutex);
      fired.push_back(1);
    });
    // Callbacks run on the timer's own thread, so the test reads the vector under the same mutex
    // the callbacks take.
    ASSERT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mutex);
      return fired.size() == 2;
    }));
  }
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quorvo::correction
