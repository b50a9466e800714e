/*
 * Tests ProxyClient against a local proxy fake: balance fetch, checkout creation and feedback
 * sending, each authorised with the session's access token. The fixture builds a fresh client on
 * each call from its current session, so a test can swap the session first. Scripted answers force
 * error statuses. Answers held until released let the time-out and cancellation tests fire while a
 * request is still pending, and those tests release the held answer at the end.
 */
#include <gtest/gtest.h>

#include "core/llm/access/proxy_client.h"
#include "core/llm/http/curl_transport.h"
#include "fakes/proxy_fake.h"
#include "llm_access_support.h"
#include "llm_test_support.h"

namespace quorvo::llm {
namespace {

using fakes::ProxyFake;
using fakes::ScriptedAnswer;

class ProxyClientTest : public ::testing::Test {
 protected:
  // Reads session at call time, so replacing session before calling client() takes effect. The
  // checkout time-out defaults to the class constant.
  ProxyClient client(std::chrono::milliseconds checkoutTimeout = ProxyClient::kCheckoutTimeout) {
    return ProxyClient(makeCurlHttpTransport(), session, proxy.origin(), checkoutTimeout);
  }
  ProxyFake proxy;
  std::shared_ptr<testing::FakeSession> session =
      std::make_shared<testing::FakeSession>(true, "user-1", proxy.accessToken());
  testing::ScopedLogCapture logs;
};

TEST_F(ProxyClientTest, FetchesTheBalanceWithTheSessionToken) {
  proxy.setCredits(12.5);
  EXPECT_DOUBLE_EQ(client().fetchBalance(nullptr), 12.5);
  auto sent = proxy.requestsTo(ProxyFake::kBalance);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer " + proxy.accessToken());
}

TEST_F(ProxyClientTest, AFailedBalanceRequestNamesItsStatus) {
  proxy.enqueue(ProxyFake::kBalance, ScriptedAnswer{503, {}, "{}"});
  try {
    client().fetchBalance(nullptr);
    ADD_FAILURE();
  } catch (const ProxyHttpError& error) {
    // The message names the operation and the HTTP status.
    EXPECT_STREQ(error.what(), "balance HTTP 503");
  }
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn,
                                     R"([proxy] balance request failed {"status":503})"));
  proxy.enqueue(ProxyFake::kBalance, ScriptedAnswer{200, {}, R"({"credits":"lots"})"});
  // A 200 answer whose credits value is not a number still throws, as a runtime_error.
  EXPECT_THROW(client().fetchBalance(nullptr), std::runtime_error) << "no readable balance";
}

TEST_F(ProxyClientTest, NoSessionTokenSendsNothing) {
  session = std::make_shared<testing::FakeSession>(true, "user-1", std::nullopt);
  auto c = client();
  // Without a token every call must fail before any request reaches the proxy.
  EXPECT_THROW(c.fetchBalance(nullptr), NoSessionError);
  EXPECT_THROW(c.createCheckout(), NoSessionError);
  EXPECT_THROW(c.sendFeedback({{"message", "hi"}}, nullptr), NoSessionError);
  EXPECT_TRUE(proxy.requests().empty());
  // isNoSessionError goes by the exception's type, so a runtime_error carrying the same text does
  // not count.
  EXPECT_TRUE(isNoSessionError(std::make_exception_ptr(NoSessionError())));
  EXPECT_FALSE(isNoSessionError(std::make_exception_ptr(std::runtime_error("no active session"))));
}

TEST_F(ProxyClientTest, FeedbackStatusesBecomeTheirErrors) {
  const nlohmann::json payload = {{"message", "The popup closes too early."},
                                  {"metadata", {{"locale", "en"}}}};
  client().sendFeedback(payload, nullptr);
  auto sent = proxy.requestsTo(ProxyFake::kFeedback);
  ASSERT_EQ(sent.size(), 1u);
  // The payload arrives unchanged as the JSON body.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), payload);
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");

  struct Case {
    int status;
    std::string message;
  };
  // 401 and 403 both become NoSessionError. Only the 500 case is a plain ProxyHttpError, and that
  // is the failure the log check below looks for.
  for (const auto& c : std::vector<Case>{{413, "feedback payload too large"},
                                         {429, "feedback rate limited"},
                                         {401, "no active session"},
                                         {403, "no active session"},
                                         {500, "feedback HTTP 500"}}) {
    proxy.enqueue(ProxyFake::kFeedback, ScriptedAnswer{c.status, {}, "{}"});
    try {
      client().sendFeedback(payload, nullptr);
      ADD_FAILURE() << c.status;
    } catch (const FeedbackTooLargeError& e) {
      EXPECT_EQ(c.status, 413);
      EXPECT_EQ(e.what(), c.message);
    } catch (const FeedbackRateLimitedError& e) {
      EXPECT_EQ(c.status, 429);
      EXPECT_EQ(e.what(), c.message);
    } catch (const NoSessionError& e) {
      EXPECT_TRUE(c.status == 401 || c.status == 403);
      EXPECT_EQ(e.what(), c.message);
    } catch (const ProxyHttpError& e) {
      EXPECT_EQ(c.status, 500);
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn,
                                     R"([proxy] feedback request failed {"status":500})"));
}

TEST_F(ProxyClientTest, FeedbackGivesUpWhenItsTokenFires) {
  ScriptedAnswer held{200, {}, "{}"};
  held.holdUntilReleased = true;
  proxy.enqueue(ProxyFake::kFeedback, held);
  auto token = CancellationToken::create();
  // The answer is held, so only the 50 ms deadline on the token can end the call, which must then
  // throw OperationAborted.
  token->setDeadline(CancellationToken::Clock::now() + std::chrono::milliseconds(50));
  EXPECT_THROW(client().sendFeedback({{"message", "x"}}, token), OperationAborted);
  proxy.release();
}

TEST_F(ProxyClientTest, CheckoutAnswersThePaymentAddress) {
  proxy.setCheckoutUrl("https://pay.example.test/s/42");
  EXPECT_EQ(client().createCheckout(), "https://pay.example.test/s/42");
  auto sent = proxy.requestsTo(ProxyFake::kCheckout);
  ASSERT_EQ(sent.size(), 1u);
  // Checkout posts an empty JSON object as its body.
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
}

TEST_F(ProxyClientTest, CheckoutTimesOut) {
  ScriptedAnswer held{200, {}, R"({"url":"https://late"})"};
  held.holdUntilReleased = true;
  proxy.enqueue(ProxyFake::kCheckout, held);
  try {
    // A 50 ms time-out against a held answer must throw a runtime_error saying the checkout
    // request timed out.
    client(std::chrono::milliseconds(50)).createCheckout();
    ADD_FAILURE() << "no time-out";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Checkout request timed out");
  }
  proxy.release();
}

TEST_F(ProxyClientTest, CheckoutFollowsTheCallersCancellation) {
  ScriptedAnswer held{200, {}, R"({"url":"https://late"})"};
  held.holdUntilReleased = true;
  proxy.enqueue(ProxyFake::kCheckout, held);
  auto token = CancellationToken::create();
  std::thread canceller([&] {
    // Waiting for the fake to receive the request makes the cancellation hit a call that is in
    // flight rather than one not yet sent.
    proxy.waitForRequests(1);
    token->cancel(kReasonCancelled);
  });
  EXPECT_THROW(client().createCheckout(token), OperationAborted);
  // The thread is joined before release, so it finishes while token and proxy are still alive.
  canceller.join();
  proxy.release();
}

}  // namespace
}  // namespace quorvo::llm
