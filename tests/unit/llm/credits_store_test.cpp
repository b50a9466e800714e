/*
 * Exercises CreditsStore against a local proxy fake reached over the curl transport, with a fake
 * session, a recording URL opener and a fixed clock. The fixture records every state the store
 * publishes through setOnChange, together with its version. Tests can then check the loading flags
 * seen along the way, that versions rise, and that no balance leaks from one account to the next.
 * Separate tests cover checkout, which opens the URL the proxy returns, and creditNotice, which
 * maps a prior notice and a balance result to the next notice.
 */
#include <gtest/gtest.h>

#include "core/llm/access/credits_store.h"
#include "core/llm/http/curl_transport.h"
#include "fakes/proxy_fake.h"
#include "llm_access_support.h"
#include "llm_test_support.h"

namespace quorvo::llm {
namespace {

using fakes::ProxyFake;
using fakes::ScriptedAnswer;

class CreditsStoreTest : public ::testing::Test {
 protected:
  // The store is built in the constructor body, after the members declared below have been
  // initialised. session's initialiser reads proxy.accessToken(), so proxy must stay declared
  // before session.
  CreditsStoreTest() {
    CreditsStoreOptions options;
    options.session = session;
    options.proxy = std::make_shared<ProxyClient>(makeCurlHttpTransport(), session, proxy.origin());
    options.openUrl = [this](const std::string& url) { opened.push_back(url); };
    // The store reads time only through this lambda, so it sees the fixture's now, which no test
    // here changes.
    options.now = [this] { return now; };
    store = std::make_unique<CreditsStore>(options);
    store->setOnChange([this](std::uint64_t version, const nlohmann::json& state) {
      published.emplace_back(version, state);
    });
  }

  ProxyFake proxy;
  std::shared_ptr<testing::FakeSession> session =
      std::make_shared<testing::FakeSession>(true, "user-1", proxy.accessToken());
  double now = 5'000'000;
  std::vector<std::string> opened;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> published;
  std::unique_ptr<CreditsStore> store;
  // Captures log lines for the fixture's lifetime so tests can look for the warnings the store
  // writes.
  testing::ScopedLogCapture logs;
};

TEST_F(CreditsStoreTest, PublishesEachChangeWithARisingVersion) {
  // A fresh store has no balance, nothing loading and no error.
  EXPECT_EQ(store->toJson(),
            nlohmann::json::parse(
                R"({"balance":null,"loading":false,"checkoutLoading":false,"lastError":null})"));
  proxy.setCredits(3.5);
  auto result = store->refresh();
  EXPECT_EQ(result.kind, BalanceResult::Kind::Available);
  EXPECT_EQ(store->toJson()["balance"], 3.5);
  // At least two publications are expected: the first shows loading set, the last shows it
  // cleared.
  ASSERT_GE(published.size(), 2u);
  EXPECT_EQ(published.front().second["loading"], true);
  EXPECT_EQ(published.back().second["loading"], false);
  for (std::size_t i = 1; i < published.size(); ++i) {
    EXPECT_GT(published[i].first, published[i - 1].first);
  }
  // The store's own version must equal the last version it published.
  EXPECT_EQ(published.back().first, store->version());
}

TEST_F(CreditsStoreTest, AnUnavailableBalanceIsLogged) {
  // Scripts a single 500 answer for the next balance request, so the refresh fails once.
  proxy.enqueue(ProxyFake::kBalance, ScriptedAnswer{500, {}, "{}"});
  auto result = store->refresh();
  EXPECT_EQ(result.kind, BalanceResult::Kind::Unavailable);
  EXPECT_EQ(store->toJson()["lastError"], "balance HTTP 500");
  EXPECT_TRUE(
      logs.capture->contains(logs::Level::Warn, "[credits] balance fetch failed balance HTTP 500"));
}

TEST_F(CreditsStoreTest, ResetForgetsTheBalance) {
  store->refresh();
  store->reset();
  EXPECT_EQ(store->toJson()["balance"], nullptr);
  store->refresh();
  // Both refreshes must reach the proxy, so reset has to clear whatever would otherwise suppress
  // the second one.
  EXPECT_EQ(proxy.requestsTo(ProxyFake::kBalance).size(), 2u) << "no throttle after a reset";
}

TEST_F(CreditsStoreTest, AnotherAccountNeverSeesTheFormerBalance) {
  proxy.setCredits(3.5);
  store->refresh();
  ASSERT_EQ(store->toJson()["balance"], 3.5);

  // Signed in as someone else, whose balance cannot be fetched.
  session->setUser("user-2");
  proxy.enqueue(ProxyFake::kBalance, ScriptedAnswer{500, {}, "{}"});
  // Clearing the record first lets the loop below inspect every state emitted during the second
  // user's refresh. The old balance must be gone even in the loading state, not only after the
  // fetch fails.
  published.clear();
  EXPECT_EQ(store->refresh().kind, BalanceResult::Kind::Unavailable);
  EXPECT_EQ(store->toJson()["balance"], nullptr);
  EXPECT_EQ(store->toJson()["lastError"], "balance HTTP 500");
  for (const auto& [version, state] : published) {
    EXPECT_EQ(state["balance"], nullptr) << "not even while the new one loads";
  }
}

TEST_F(CreditsStoreTest, CheckoutOpensThePaymentPage) {
  proxy.setCheckoutUrl("https://pay.example.test/s/7");
  store->openCheckout();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://pay.example.test/s/7"}));
  EXPECT_EQ(store->toJson()["checkoutLoading"], false);
  bool sawLoading = false;
  // checkoutLoading must be true in at least one published state, and false once openCheckout
  // returns.
  for (const auto& [version, state] : published) sawLoading |= state["checkoutLoading"] == true;
  EXPECT_TRUE(sawLoading);
}

TEST_F(CreditsStoreTest, AFailedCheckoutOpensNothing) {
  proxy.enqueue(ProxyFake::kCheckout, ScriptedAnswer{500, {}, "{}"});
  store->openCheckout();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(store->toJson()["lastError"], "checkout HTTP 500");
  EXPECT_EQ(store->toJson()["checkoutLoading"], false);
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn,
                                     R"([credits] checkout failed {"error":"checkout HTTP 500"})"));
}

TEST_F(CreditsStoreTest, CheckoutNeedsASignedInUser) {
  // With no user signed in, openCheckout must return without any proxy request and without
  // publishing a state.
  session->setUser(std::nullopt);
  store->openCheckout();
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(published.empty());
}

TEST(CreditNotice, FollowsTheBalance) {
  const std::optional<std::string> none;
  const std::optional<std::string> zero = "zero";
  // A positive balance clears a prior zero notice, a zero or negative balance gives zero, and an
  // unavailable result gives unavailable. A signed-out result keeps a prior zero notice, and stale
  // with no prior notice stays empty.
  EXPECT_EQ(creditNotice(zero, BalanceResult::available(2)), none);
  EXPECT_EQ(creditNotice(none, BalanceResult::available(0)), "zero");
  EXPECT_EQ(creditNotice(none, BalanceResult::available(-1)), "zero");
  EXPECT_EQ(creditNotice(none, BalanceResult::unavailable("x")), "unavailable");
  EXPECT_EQ(creditNotice(zero, BalanceResult::signedOut()), "zero");
  EXPECT_EQ(creditNotice(none, BalanceResult::stale()), none);
}

}  // namespace
}  // namespace quorvo::llm
