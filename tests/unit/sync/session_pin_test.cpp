/*
 * Tests pinning a sync pass to the account that was signed in when the pass began. pinSession
 * captures the user id and token from a session provider, and stillCurrent reports whether that
 * same user is still signed in. pinnedTransport wraps an HTTP transport so that each request
 * carries the pinned user's current bearer and is refused for any other account. An expired-token
 * 401 may trigger at most one refresh per request. SwitchableSession lets a test change the user
 * or the token between calls, and ScriptedTransport answers from a list while recording each
 * bearer it saw. The last test checks HTTP date parsing and the server clock fed from answers'
 * Date headers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/sync/session_pin.h"
#include "core/sync/sync_error.h"

namespace quorvo::sync {
namespace {

// Reports signed in exactly when a user is set, and hands out the token only in that case, as a
// signed-out session would.
class SwitchableSession : public llm::SessionProvider {
 public:
  bool signedIn() override { return user.has_value(); }
  std::optional<std::string> userId() override { return user; }
  std::optional<std::string> accessToken() override {
    if (user) return token;
    return std::nullopt;
  }
  std::optional<std::string> user = "u1";
  std::string token = "t1";
};

TEST(SessionPin, HoldsWhileTheSameUserStaysSignedIn) {
  auto session = std::make_shared<SwitchableSession>();
  auto pinned = pinSession(session);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->userId, "u1");
  EXPECT_EQ(pinned->accessToken, "t1");
  session->token = "t2";  // a refresh keeps the account
  EXPECT_TRUE(pinned->stillCurrent());
  session->user = "u2";  // another sign-in
  EXPECT_FALSE(pinned->stillCurrent());
  session->user.reset();  // sign-out
  EXPECT_FALSE(pinned->stillCurrent());
  // A pin needs a signed-in user and a non-empty token. Without the user, or with an empty token
  // as below, no pin is made.
  EXPECT_FALSE(pinSession(session));
  session->user = "u1";
  session->token = "";
  EXPECT_FALSE(pinSession(session));
  EXPECT_FALSE(pinSession(std::make_shared<llm::SignedOutSession>()));
}

// Answers each request from a list and keeps the bearer each one carried.
class ScriptedTransport : public llm::HttpTransport {
 public:
  std::vector<llm::HttpResponse> answers;
  std::vector<std::string> bearers;
  llm::HttpResponse send(const llm::HttpRequest& request, const CancellationTokenPtr&) override {
    for (const auto& [name, value] : request.headers)
      if (name == "Authorization") bearers.push_back(value);
    // Picks the answer by the number of bearers seen so far, clamped to the last one. A first
    // request takes answers[0], a retry takes answers[1], and any later request repeats the final
    // answer.
    auto answer = answers.at(std::min(bearers.size() - 1, answers.size() - 1));
    return answer;
  }
};

// Builds an answer with a Date header by default, so every exchange gives the server clock a
// reading. An empty date leaves the header out.
llm::HttpResponse answer(long status, std::string body = "[]",
                         std::string date = "Tue, 15 Dec 2026 01:00:00 GMT") {
  llm::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  if (!date.empty()) response.headers["date"] = std::move(date);
  return response;
}

TEST(SessionPin, EachRequestCarriesThePinnedUsersCurrentToken) {
  struct Case {
    const char* name;
    bool renewedSincePin;  // the session holds t2 instead of the pinned t1
    std::vector<llm::HttpResponse> answers;
    bool refreshes;  // the session can be refreshed (to t3)
    std::vector<std::string> bearers;
    long status;  // 0: the request fails as a session error
  };
  // PGRST303 in a 401 marks an expired token. The last case shows that a 401 with another code is
  // passed back as a plain 401.
  const auto expired = answer(401, R"({"code":"PGRST303","message":"JWT expired"})");
  // A request gets at most one refresh. After a refresh, a second expired answer ends as a session
  // error. A token already renewed since the pin counts as that request's one refresh, so an
  // expired answer to it also ends the request.
  const std::vector<Case> cases = {
      {"a token renewed since the pin", true, {answer(200)}, true, {"Bearer t2"}, 200},
      {"an expired token is refreshed and the request sent once more",
       false,
       {expired, answer(200)},
       true,
       {"Bearer t1", "Bearer t3"},
       200},
      {"a fresh token the backend calls expired at once is a session error",
       false,
       {expired, expired, answer(200)},
       true,
       {"Bearer t1", "Bearer t3"},
       0},
      {"one refresh per request: a renewed token called expired is a session error",
       true,
       {expired, answer(200)},
       true,
       {"Bearer t2"},
       0},
      {"a session that cannot be refreshed answers the 401",
       false,
       {expired},
       false,
       {"Bearer t1"},
       401},
      {"another 401 is no expired token",
       false,
       {answer(401, R"({"code":"PGRST301"})")},
       true,
       {"Bearer t1"},
       401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<SwitchableSession>();
    std::vector<std::string> refreshedFrom;
    // The refresher records the stale token it was handed. When the case allows it, it installs t3
    // in the session and returns it for the retry.
    auto pinned = pinSession(session, [&](const std::string& stale) -> std::optional<std::string> {
      refreshedFrom.push_back(stale);
      if (!c.refreshes) return std::nullopt;
      session->token = "t3";
      return session->token;
    });
    ASSERT_TRUE(pinned);
    // Changing the session's token after pinning stands for a renewal the pin has not yet seen.
    if (c.renewedSincePin) session->token = "t2";
    auto inner = std::make_shared<ScriptedTransport>();
    inner->answers = c.answers;
    llm::HttpRequest request;
    // The caller's request carries the pinned t1. The recorded bearers show whether the wrapper
    // sent t1 or replaced it with the session's current token.
    request.headers = {{"Authorization", "Bearer t1"}, {"apikey", "k"}};
    // Stays 0 when the send throws, which is how the session-error cases are told apart from the
    // 401 and 200 cases.
    long status = 0;
    try {
      status = pinnedTransport(inner, *pinned)->send(request, nullptr).status;
    } catch (const SyncFailure& e) {
      // make_exception_ptr copies the caught failure so it can be classified; it must classify as
      // auth.
      EXPECT_EQ(classifySyncError(std::make_exception_ptr(e)).kind, "auth");
    }
    EXPECT_EQ(inner->bearers, c.bearers);
    EXPECT_EQ(status, c.status);
    // Every scripted answer carries a Date header, so after any exchange, failed or not, the pin's
    // server clock has a reading.
    EXPECT_EQ(pinned->serverClock->now().has_value(), true);
  }
}

TEST(SessionPin, ARefreshForEveryRequestEndsAsASessionError) {
  // The session hands out a new token on every read: each expired as soon as
  // it was made. The second request in a row that needs one fails unsent.
  auto session = std::make_shared<SwitchableSession>();
  auto pinned = pinSession(session);
  ASSERT_TRUE(pinned);
  auto inner = std::make_shared<ScriptedTransport>();
  inner->answers = {answer(200)};
  auto transport = pinnedTransport(inner, *pinned);
  EXPECT_EQ(transport->send({}, nullptr).status, 200);  // t1
  EXPECT_EQ(transport->send({}, nullptr).status, 200);  // t1 again: nothing refreshed
  session->token = "t2";
  EXPECT_EQ(transport->send({}, nullptr).status, 200);  // one refresh: fine
  session->token = "t3";
  // A second token change in consecutive requests means a second refresh, so the send throws
  // before reaching the inner transport and the bearer count stays at three.
  EXPECT_THROW(transport->send({}, nullptr), SyncFailure);
  EXPECT_EQ(inner->bearers.size(), 3u);
}

TEST(SessionPin, NoRequestGoesOutForAnotherAccount) {
  auto session = std::make_shared<SwitchableSession>();
  auto pinned = pinSession(session);
  ASSERT_TRUE(pinned);
  auto inner = std::make_shared<ScriptedTransport>();
  inner->answers = {answer(200)};
  // Switching the user after pinning must stop the send before any bearer reaches the inner
  // transport.
  session->user = "u2";
  EXPECT_THROW(pinnedTransport(inner, *pinned)->send({}, nullptr), SyncFailure);
  EXPECT_TRUE(inner->bearers.empty());
}

// Each of the three date forms must parse to the same count of seconds since the epoch.
TEST(SessionPin, TheServerClockFollowsTheAnswersDate) {
  // The three forms HTTP allows.
  for (const char* date : {"Tue, 15 Dec 2026 01:00:00 GMT", "Tuesday, 15-Dec-26 01:00:00 GMT",
                           "Tue Dec 15 01:00:00 2026"})
    EXPECT_EQ(parseHttpDate(date), 1'797'296'400) << date;
  // An empty string, an unknown month name and free text must all give no time at all.
  for (const char* bad : {"", "Tue, 15 Foo 2026 01:00:00 GMT", "not a date"})
    EXPECT_EQ(parseHttpDate(bad), std::nullopt) << bad;
  // A fresh clock has no reading until it observes a date.
  ServerClock clock;
  EXPECT_EQ(clock.now(), std::nullopt);
  const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'296'400));
  clock.observe(date);
  const auto now = clock.now();
  ASSERT_TRUE(now);
  // Right after observing, now() must be at least the observed date and less than five seconds
  // past it.
  EXPECT_GE(*now, date);
  EXPECT_LT(*now - date, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quorvo::sync
