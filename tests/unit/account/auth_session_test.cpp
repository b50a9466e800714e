/*
 * Tests the account session and its store against the auth backend fake. Each test starts one or
 * more ProgramRuns over one shared in-memory credential store, so a later run acts as a restart.
 * The monotonic clock and the wall clock are moved by hand through monoNow and wallAhead. Each
 * run's hooks count sync starts and resets and hold each started run's end, and its listener keeps
 * every published state. TearDown then checks that no log line or published state contains a
 * token, a link code or a mailed code. The last tests check BackendClient against a LoopbackServer
 * answer and AuthModal's published flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/auth_errors.h"
#include "core/account/auth_modal.h"
#include "core/account/auth_store.h"
#include "core/llm/http/curl_transport.h"
#include "core/logs/log.h"
#include "fakes/auth_fake.h"
#include "fakes/loopback_server.h"
#include "platform/fake/memory_secret_store.h"

namespace quorvo::account {
namespace {

using namespace std::chrono_literals;

// Takes a lock because sessions log from the threads of their callers, as in the concurrent
// refresh test.
class CapturingSink : public logs::Sink {
 public:
  void write(logs::Level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(message);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// One "run" of the program: a session and its store over a shared credential store.
struct ProgramRun {
  std::shared_ptr<AccountSession> session;
  std::shared_ptr<AuthStore> store;
  // Counts calls of the store's sync-start hook.
  std::atomic<int> syncRuns{0};
  std::mutex syncMutex;
  std::vector<std::function<void()>> syncEnds;  // the started runs, until they end
  // The ends are swapped out under the lock and called outside it, so an end that reaches the
  // start hook, which takes the same mutex, does not block.
  void endSyncRuns() {
    std::vector<std::function<void()>> ends;
    {
      std::lock_guard lock(syncMutex);
      ends.swap(syncEnds);
    }
    for (auto& end : ends) end();
  }
  // Counts calls of the store's reset hook, made when a session ends.
  std::atomic<int> syncResets{0};
  std::vector<nlohmann::json> published;
  std::mutex publishedMutex;
};

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override { logs::installSink(sink); }

  // Log lines must hold no '@' at all, so no e-mail address is logged, while published states are
  // checked for secrets only, since they carry the user's e-mail.
  void TearDown() override {
    // Nothing secret is ever logged or published.
    std::vector<std::string> forbidden = {"access-", "refresh-", "link-code-"};
    for (const auto& mail : fake.outbox()) forbidden.push_back(mail.code);
    for (const auto& line : sink->all()) {
      for (const auto& secret : forbidden) EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(line.find('@'), std::string::npos) << line;
    }
    for (auto& run : runs) {
      std::lock_guard lock(run->publishedMutex);
      for (const auto& state : run->published) {
        const std::string text = state.dump();
        for (const auto& secret : forbidden)
          EXPECT_EQ(text.find(secret), std::string::npos) << text;
      }
    }
    logs::installSink(nullptr);
  }

  // Each call makes a new client and session but shares secrets and the clocks. The monotonic
  // clock reads monoNow after its epoch; the wall clock is the real time plus wallAhead.
  ProgramRun& start(bool init = true) {
    auto client = std::make_shared<BackendClient>(
        BackendConfig{fake.origin(), fake.publishableKey(), "site.test"},
        llm::makeCurlHttpTransport(), 5s);
    auto run = std::make_unique<ProgramRun>();
    AccountSessionOptions options{client, secrets};
    options.monotonicClock = [this] {
      return std::chrono::steady_clock::time_point{} + monoNow.load();
    };
    options.wallClock = [this] { return std::chrono::system_clock::now() + wallAhead.load(); };
    run->session = std::make_shared<AccountSession>(options);
    // The raw pointer stays valid in the hooks because runs owns the ProgramRun until the fixture
    // ends.
    ProgramRun* raw = run.get();
    // The last two hooks count sync resets and sync starts; a start's done callback is held until
    // endSyncRuns().
    run->store = AuthStore::create({run->session,
                                    {},
                                    {},
                                    [raw] { ++raw->syncResets; },
                                    [raw](std::function<void()> done) {
                                      ++raw->syncRuns;
                                      std::lock_guard lock(raw->syncMutex);
                                      raw->syncEnds.push_back(std::move(done));
                                    }});
    run->store->setListener([raw](const std::string&, std::uint64_t, const nlohmann::json& state) {
      std::lock_guard lock(raw->publishedMutex);
      raw->published.push_back(state);
    });
    // With init false a test can act on the store before it restores anything.
    if (init) run->store->init();
    runs.push_back(std::move(run));
    return *raw;
  }

  // Verifies with the code the fake mailed last, i.e. the answer to this request.
  void signIn(ProgramRun& run, const std::string& email = "ann@example.com") {
    run.store->signInWithMagicLink(email);
    run.store->verifyOtp(fake.outbox().back().code);
  }

  // A missing or empty entry gives null, which the sign-out tests expect; any other text must
  // parse.
  nlohmann::json stored() {
    auto raw = secrets->read(kSecretService, "sb-127-auth-token");
    if (!raw || raw->empty()) return nullptr;
    return nlohmann::json::parse(*raw);
  }

  fakes::AuthFake fake;
  std::shared_ptr<platform::fake::MemorySecretStore> secrets =
      std::make_shared<platform::fake::MemorySecretStore>();
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
  std::atomic<std::chrono::seconds> monoNow{1000s};
  std::atomic<std::chrono::seconds> wallAhead{0s};  // a later start of the program
  std::vector<std::unique_ptr<ProgramRun>> runs;
};

TEST_F(SessionFixture, CodeSignInKeepsTheSessionInTheCredentialStoreOnly) {
  auto& run = start();
  EXPECT_EQ(run.store->current().second["initializing"], false);
  signIn(run);

  const auto state = run.store->current().second;
  EXPECT_EQ(state["isAuthenticated"], true);
  EXPECT_EQ(state["user"]["email"], "ann@example.com");
  EXPECT_TRUE(state["callbackError"].is_null());
  EXPECT_FALSE(run.store->hasPendingEmail());
  EXPECT_EQ(run.syncRuns, 1);  // the SIGNED_IN change
  EXPECT_EQ(fake.outbox().back().redirectTo, "https://site.test/auth/callback");
  EXPECT_EQ(stored()["user"]["id"], state["user"]["id"]);
  EXPECT_TRUE(fake.accessTokenValid(stored()["access_token"]));
  // The snapshot has exactly these five keys and nothing else.
  EXPECT_EQ(state.size(), 5U);  // user, isAuthenticated, initializing, callbackError, syncPending
}

// A failing link (a foreign one, or the older of two e-mails) leaves the pending
// sign-in alone: the newest e-mail's link still signs in, and only that success
// uses the verifier up.
TEST_F(SessionFixture, AFailingLinkKeepsThePendingSignIn) {
  auto& run = start();
  run.session->requestOtp("ann@example.com");
  run.session->requestOtp("ann@example.com");
  const auto mails = fake.outbox();

  // A made-up code and the older mail's code must each fail without signing in.
  for (const std::string& code : {std::string("junk"), mails[0].authCode}) {
    SCOPED_TRACE(code);
    EXPECT_THROW(run.session->exchangeCode(code), AuthError) << "only the newest link's code";
    EXPECT_FALSE(run.store->isAuthenticated());
  }

  run.session->exchangeCode(mails[1].authCode);
  EXPECT_TRUE(run.store->isAuthenticated());
  EXPECT_EQ(run.syncRuns, 1);
  // After the successful exchange the stored verifier is empty or gone.
  EXPECT_FALSE(
      secrets->read(kSecretService, "sb-127-auth-token-code-verifier").value_or("").size());
  // With the verifier used up, a link never reaches the backend.
  const int before = fake.count("/auth/v1/token?grant_type=pkce");
  EXPECT_THROW(run.session->exchangeCode(mails[0].authCode), AuthError);
  EXPECT_EQ(fake.count("/auth/v1/token?grant_type=pkce"), before);
}

TEST_F(SessionFixture, RestartRestoresTheSessionWithoutAskingTheBackend) {
  auto& first = start();
  signIn(first);
  const auto user = first.store->current().second["user"];
  const int requests = fake.totalRequests();

  auto& second = start();
  EXPECT_EQ(second.store->current().second["user"], user);
  // Restoring runs no backend request but does start one sync run.
  EXPECT_EQ(second.syncRuns, 1);  // INITIAL_SESSION starts one run
  EXPECT_EQ(fake.totalRequests(), requests);
}

// A view must never see a signed-in user without the run that sign-in started:
// every snapshot that shows the user, from the first, says the run is pending
// until it has ended. Both at a restart (restored session) and at a sign-in.
TEST_F(SessionFixture, TheSignInsSyncRunIsPendingFromTheFirstSnapshotShowingTheUser) {
  auto expectPendingUntilTheRunEnds = [](ProgramRun& run) {
    std::vector<nlohmann::json> shown;
    {
      std::lock_guard lock(run.publishedMutex);
      for (const auto& state : run.published) {
        if (state["isAuthenticated"] == true) shown.push_back(state);
      }
    }
    ASSERT_FALSE(shown.empty());
    for (const auto& state : shown) EXPECT_EQ(state["syncPending"], true) << state.dump();
    run.endSyncRuns();
    EXPECT_EQ(run.store->current().second["syncPending"], false);
  };

  auto& first = start();
  EXPECT_EQ(first.store->current().second["syncPending"], false) << "nobody signed in";
  signIn(first);
  EXPECT_EQ(first.syncRuns, 1);
  expectPendingUntilTheRunEnds(first);

  auto& second = start();  // the program starts again with the stored session
  EXPECT_EQ(second.syncRuns, 1);
  expectPendingUntilTheRunEnds(second);

  // A refresh of the token starts no run and leaves nothing pending.
  monoNow = monoNow.load() + 3600s;
  // An hour later the token is due, so this refresh really goes to the backend.
  second.session->refreshIfDue();
  EXPECT_EQ(second.syncRuns, 1);
  EXPECT_EQ(second.store->current().second["syncPending"], false);
}

TEST_F(SessionFixture, ConcurrentCallersShareOneRefreshAndTheRotatedTokenIsStoredFirst) {
  auto& run = start();
  signIn(run);
  const std::string oldRefresh = stored()["refresh_token"];
  // A shown failure that the refresh below must clear.
  run.store->setCallbackError("invalid");
  monoNow = monoNow.load() + 3600s;
  // With refreshes held, all four callers ask while the first refresh is outstanding; only one
  // refresh request may reach the fake.
  fake.holdRefreshes();

  std::vector<std::string> tokens(4);
  std::vector<std::thread> callers;
  for (auto& token : tokens) {
    callers.emplace_back([&run, &token] { token = run.session->accessToken().value_or(""); });
  }
  // Released only once a refresh has reached the fake, so none of the callers can finish before
  // it.
  ASSERT_TRUE(fake.waitForRefreshes(1));
  fake.releaseRefreshes();
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(fake.count("/auth/v1/token?grant_type=refresh_token"), 1);
  for (const auto& token : tokens) EXPECT_EQ(token, tokens[0]);
  EXPECT_TRUE(fake.accessTokenValid(tokens[0]));
  EXPECT_EQ(stored()["access_token"], tokens[0]);
  EXPECT_NE(stored()["refresh_token"], oldRefresh);
  EXPECT_TRUE(run.store->isAuthenticated());
  EXPECT_EQ(run.syncRuns, 1);  // a refresh starts no run, but clears a shown failure
  EXPECT_TRUE(run.store->current().second["callbackError"].is_null());
}

TEST_F(SessionFixture, RefreshIsDueShortlyBeforeExpiryAndNotBefore) {
  struct Case {
    std::int64_t expiresIn;
    std::chrono::seconds dueAfter;
  };
  // For 3600 s tokens the refresh is due 60 s before expiry; for 60 s tokens, halfway. The first
  // case signs in at 1000 s and is due at 4540 s; the second then signs in at 4540 s and is due at
  // 4570 s.
  for (const auto& c : {Case{3600, 3540s}, Case{60, 30s}}) {
    fake.setExpiresIn(c.expiresIn);
    auto& run = start();
    signIn(run);
    const int refreshes = fake.count("/auth/v1/token?grant_type=refresh_token");
    const auto signedInAt = monoNow.load();
    EXPECT_EQ(run.session->nextRefreshAt(),
              std::chrono::steady_clock::time_point{} + signedInAt + c.dueAfter);

    // One second early nothing is sent.
    monoNow = signedInAt + c.dueAfter - 1s;
    run.session->refreshIfDue();
    EXPECT_EQ(fake.count("/auth/v1/token?grant_type=refresh_token"), refreshes);
    monoNow = signedInAt + c.dueAfter;
    run.session->refreshIfDue();
    EXPECT_EQ(fake.count("/auth/v1/token?grant_type=refresh_token"), refreshes + 1);
    // The refreshed token is used as is; asking for it sends no second refresh.
    EXPECT_TRUE(fake.accessTokenValid(run.session->accessToken().value_or("")));
    EXPECT_EQ(fake.count("/auth/v1/token?grant_type=refresh_token"), refreshes + 1);
    // Clears the stored session so the next case's run starts signed out.
    run.store->signOut();
  }
}

TEST_F(SessionFixture, ExpiredTokenAnswerRefreshesAndRetriesOnce) {
  auto& run = start();
  signIn(run);
  fake.expireAccessTokens();  // the backend's clock runs ahead of ours

  llm::HttpRequest ping;
  ping.url = fake.origin() + "/rest/v1/ping";
  // The first try is refused, one refresh follows, and the retry succeeds: two pings, one refresh.
  EXPECT_EQ(run.session->authorizedSend(ping).status, 200);
  EXPECT_EQ(fake.count("/auth/v1/token?grant_type=refresh_token"), 1);
  EXPECT_EQ(fake.count("/rest/v1/ping"), 2);

  // A refused refresh does not loop: the 401 comes back and the session ends.
  fake.expireAccessTokens();
  fake.revokeRefreshTokens();
  // With the refresh refused no retry follows: one more ping only, its 401 returned.
  EXPECT_EQ(run.session->authorizedSend(ping).status, 401);
  EXPECT_EQ(fake.count("/rest/v1/ping"), 3);
  EXPECT_FALSE(run.store->isAuthenticated());
}

TEST_F(SessionFixture, OfflineStartStaysSignedIn) {
  signIn(start());
  const auto before = stored();
  // Nothing answers any more, and the wall clock is two hours on, as at a later start.
  fake.stop();
  wallAhead = 7200s;

  auto& run = start();
  EXPECT_TRUE(run.store->isAuthenticated());
  EXPECT_EQ(run.store->current().second["initializing"], false);
  // No answer at all: an outage, which the sync shows as being offline.
  EXPECT_THROW(run.session->accessToken(), llm::HttpConnectionError);
  EXPECT_TRUE(run.store->isAuthenticated());
  // The failed refresh leaves the stored session untouched.
  EXPECT_EQ(stored(), before);
}

TEST_F(SessionFixture, RevokedRefreshTokenSignsOut) {
  auto& run = start();
  signIn(run);
  fake.revokeRefreshTokens();
  monoNow = monoNow.load() + 3600s;

  run.session->refreshIfDue();
  EXPECT_FALSE(run.store->isAuthenticated());
  // Ending the session resets the sync once, removes the stored session and drops the refresh
  // schedule.
  EXPECT_EQ(run.syncResets, 1);
  EXPECT_TRUE(stored().is_null());
  EXPECT_FALSE(run.session->nextRefreshAt().has_value());
}

TEST_F(SessionFixture, SignOutEndsTheSessionEverywhere) {
  auto& run = start();
  signIn(run);
  const std::string token = stored()["access_token"];
  run.store->signOut();
  // The backend no longer accepts the old token.
  EXPECT_FALSE(fake.accessTokenValid(token));
  EXPECT_FALSE(run.store->isAuthenticated());
  EXPECT_EQ(run.syncResets, 1);
  EXPECT_TRUE(stored().is_null());
}

TEST_F(SessionFixture, SignOutWithBackendDownRemovesTheLocalSessionThenReportsTheFailure) {
  auto& run = start();
  signIn(run);
  fake.stop();
  // The local session is removed before the backend call fails, so a new run finds none.
  EXPECT_THROW(run.store->signOut(), llm::HttpConnectionError);
  EXPECT_FALSE(run.store->isAuthenticated());
  EXPECT_EQ(run.syncResets, 1);
  EXPECT_TRUE(stored().is_null());
  EXPECT_FALSE(start().store->isAuthenticated());
}

TEST_F(SessionFixture, WithoutSecretServiceTheSessionLivesForTheRunWithOneWarning) {
  // Every read and write of the credential store fails with this message.
  secrets->failure = "The name org.freedesktop.secrets was not provided";
  auto& run = start();
  signIn(run);
  run.session->requestOtp("bob@example.com");
  EXPECT_TRUE(run.store->isAuthenticated());
  EXPECT_TRUE(run.session->memoryOnly());
  // Sign-in and the later request together log exactly one warning.
  int warnings = 0;
  for (const auto& line : sink->all()) {
    if (line.find("Secret Service unavailable") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  // Nothing was stored, so a new run starts signed out.
  EXPECT_FALSE(start().store->isAuthenticated());
}

// A stored session that cannot be read is logged by the kind of its fault and
// where it is, never with any of its text: the parser's own message would quote
// the token it stopped in.
TEST_F(SessionFixture, AnUnreadableStoredSessionIsLoggedWithoutItsText) {
  // The checks below look for two substrings of this token in the logs.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu";
  struct Case {
    const char* name;
    std::string stored;
    std::string details;
  } cases[] = {
      {"cut short", R"({"access_token":")" + token, R"({"error":"not JSON","position":)"},
      {"nested too deep",
       R"({"access_token":")" + token + R"(","user":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       R"({"error":"nested too deep"})"},
      {"a member missing", R"({"access_token":")" + token + R"(","user":{}})",
       R"({"error":"session without refresh_token"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secrets->write(kSecretService, "sb-127-auth-token", c.stored);
    // Only lines logged from this case's start are checked.
    const auto before = sink->all().size();
    auto& run = start();
    EXPECT_FALSE(run.store->isAuthenticated());
    const auto lines = sink->all();
    bool logged = false;
    for (std::size_t i = before; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find("eyJ"), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].find("c2VjcmV0"), std::string::npos) << lines[i];
      // Every new line must be free of the token; only the unreadable-session line must carry the
      // case's details.
      if (lines[i].find("stored session unreadable") == std::string::npos) continue;
      logged = true;
      EXPECT_NE(lines[i].find(c.details), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(logged);
  }
}

// An answer of the backend nested deeper than any of its own is refused as it
// is read: a failed sign-in, not a crash while the session's user is copied.
TEST(BackendClient, AnAnswerNestedTooDeepIsAFailedRequest) {
  fakes::LoopbackServer server;
  server.route("POST", "/auth/v1/token", [](const fakes::RecordedRequest&) {
    // 150000 levels of brackets inside the user, in an answer with status 200.
    return fakes::ScriptedAnswer{200,
                                 {},
                                 R"({"access_token":"a","refresh_token":"r","user":{"id":"u",)"
                                 R"("app_metadata":)" +
                                     std::string(150000, '[') + std::string(150000, ']') + "}}"};
  });
  server.start();
  BackendClient client({server.origin(), "pub", "site.test"}, llm::makeCurlHttpTransport(), 5s);
  try {
    client.refresh("r");
    FAIL() << "the answer was taken";
  } catch (const AuthError& e) {
    EXPECT_EQ(std::string(e.what()), "the backend's answer is not JSON or nests too deep");
    // The error still reports the answer's status, 200.
    EXPECT_EQ(e.status(), std::optional<long>(200));
  }
  server.stop();
}

TEST(AuthModal, ShowAndHidePublishTheOpenFlag) {
  AuthModal modal;
  std::vector<bool> seen;
  modal.setListener([&](const std::string&, std::uint64_t, const nlohmann::json& state) {
    seen.push_back(state["isOpen"].get<bool>());
  });
  // Each call publishes once, so show then hide yields true, then false.
  modal.show();
  modal.hide();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(modal.name(), "authModal");
}

}  // namespace
}  // namespace quorvo::account
