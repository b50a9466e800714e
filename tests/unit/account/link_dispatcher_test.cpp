/*
 * Checks how AuthCallbackDispatcher handles batches of incoming sign-in links. The fixture's
 * options record each exchange as "exchange <query>" and each reported failure as "error <kind>".
 * Both callbacks lock the fixture mutex, because the test thread reads the lists after waiting on
 * a batch's shared_future. The tests check that links are handled once and in order across
 * batches, and that a throwing error handler fails only its own batch. They also check that
 * exchanges wait for a ReadySignal, and that subscribeAuthCallbacks forwards link lists and passes
 * registration failures on to the caller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "core/account/link_dispatcher.h"

namespace quorvo::account {
namespace {

using namespace std::chrono_literals;

// Upper bound on how long settle waits for a batch, so a batch that never finishes shows up as a
// failed assertion instead of a stuck run.
constexpr auto kCap = 10s;

// Records the exchanges and reported kinds in the order they happen.
class DispatcherTest : public ::testing::Test {
 protected:
  AuthCallbackDispatcher::Options options(std::shared_ptr<ReadySignal> ready = nullptr) {
    AuthCallbackDispatcher::Options o;
    o.ready = std::move(ready);
    o.siteHost = "quorvo.app";
    o.onCallback = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      // Stores one entry per exchange: true when there is no ready signal or it had settled when
      // the exchange ran.
      seenReadyOpen_.push_back(!ready_ || ready_->settled());
      events_.push_back("exchange " + url.substr(url.find('?') + 1));
      // The throw comes after the exchange is logged, so the expected log has "exchange
      // code=fails" before "error exchange-failed".
      if (url.find("fails") != std::string::npos) throw std::runtime_error("backend refused");
    };
    o.onError = [this](const std::string& kind) {
      std::lock_guard lock(mutex_);
      events_.push_back("error " + kind);
    };
    return o;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Passes once the batch's future is ready within kCap, and fails the assertion otherwise.
  static void settle(const std::shared_future<void>& batch) {
    ASSERT_EQ(batch.wait_for(kCap), std::future_status::ready);
  }

  // Read by onCallback at exchange time; tests that gate on a restore set it before building the
  // options.
  std::shared_ptr<ReadySignal> ready_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<bool> seenReadyOpen_;
};

TEST_F(DispatcherTest, HandlesEachLinkOnceInOrderAcrossBatches) {
  AuthCallbackDispatcher dispatcher(options());
  const std::string base = "quorvo://auth/callback";
  // Expected in this batch: code=one once, otp_expired reported as expired-or-used, and the
  // example.org link dropped with no report. The two links without a code give a single "error
  // incomplete". The code=fails exchange runs and is then reported, and code=two runs last.
  auto first = dispatcher.dispatch({
      base + "?code=one",
      base + "?code=one",                  // same code: once
      base + "?error_code=otp_expired",    // reported
      "https://example.org/x?code=three",  // not a sign-in link
      base + "?state=1",                   // incomplete
      base + "#state=2",                   // another incomplete link: reported once only
      base + "?code=fails",                // the exchange throws
      base + "?code=two",
  });
  // Every link here repeats one already seen. The fragment form of code=one, the reported error
  // and the failed code all stay handled, so only code=four produces an event.
  auto second = dispatcher.dispatch({base + "#code=one", base + "?error_code=otp_expired",
                                     base + "?code=fails", base + "?code=four"});
  settle(first);
  settle(second);
  // An exchange that threw does not fail its batch's future, because the failure goes to onError.
  EXPECT_NO_THROW(second.get());
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "exchange code=one",
                          "error expired-or-used",
                          "error incomplete",
                          "exchange code=fails",
                          "error exchange-failed",
                          "exchange code=two",
                          "exchange code=four",
                      }));
}

TEST_F(DispatcherTest, AThrowingErrorHandlerFailsOnlyItsBatch) {
  auto o = options();
  o.onError = [](const std::string&) { throw std::runtime_error("dialog gone"); };
  AuthCallbackDispatcher dispatcher(o);
  // The future of this batch carries the handler's exception, while the following batch still runs
  // its exchange.
  auto broken = dispatcher.dispatch({"quorvo://auth/callback?error=denied"});
  auto next = dispatcher.dispatch({"quorvo://auth/callback?code=after"});
  settle(broken);
  settle(next);
  EXPECT_THROW(broken.get(), std::runtime_error);
  EXPECT_NO_THROW(next.get());
  EXPECT_EQ(events(), std::vector<std::string>{"exchange code=after"});
}

TEST_F(DispatcherTest, LinksWaitForTheSessionRestore) {
  ready_ = std::make_shared<ReadySignal>();
  AuthCallbackDispatcher dispatcher(options(ready_));
  // Dispatched before the restore settles; the exchange may run only after settle().
  auto batch = dispatcher.dispatch({"quorvo://auth/callback?code=early"});
  ready_->settle();
  settle(batch);
  EXPECT_EQ(events(), std::vector<std::string>{"exchange code=early"});
  std::lock_guard lock(mutex_);
  // A single true entry shows that the one exchange saw the signal already settled.
  EXPECT_EQ(seenReadyOpen_, std::vector<bool>{true});
}

TEST_F(DispatcherTest, NothingIsExchangedWhileTheRestoreNeverEnds) {
  ready_ = std::make_shared<ReadySignal>();
  std::shared_future<void> batch;
  {
    // The dispatcher is destroyed while the restore is still pending.
    AuthCallbackDispatcher dispatcher(options(ready_));
    batch = dispatcher.dispatch({"quorvo://auth/callback?code=early"});
  }
  EXPECT_TRUE(events().empty());
  // The pending batch is never run, and waiting on it ends in std::future_error.
  EXPECT_THROW(batch.get(), std::future_error);
}

TEST_F(DispatcherTest, SubscriptionPassesListsOnAndFailuresUp) {
  AuthCallbackDispatcher dispatcher(options());
  AuthLinkHandler handler;
  // The registration function receives the handler that forwards link lists to this dispatcher.
  subscribeAuthCallbacks(dispatcher, [&](AuthLinkHandler h) { handler = std::move(h); });
  ASSERT_TRUE(handler);
  handler({"quorvo://auth/callback?code=sub"});
  // An empty batch is dispatched and awaited as a barrier: batches run in order, so once it is
  // ready the subscribed list has already been exchanged.
  settle(dispatcher.dispatch({}));
  EXPECT_EQ(events(), std::vector<std::string>{"exchange code=sub"});

  // An exception thrown by the registration function leaves subscribeAuthCallbacks unchanged.
  EXPECT_THROW(subscribeAuthCallbacks(
                   dispatcher, [](AuthLinkHandler) { throw std::runtime_error("no listener"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace quorvo::account
