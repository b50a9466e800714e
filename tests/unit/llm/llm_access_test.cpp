/*
 * Tests resolveLlmAccess, which chooses between a direct connection using the user's own API key
 * and the proxy using the session token. It also covers the endpoint overrides read from the
 * process environment, and a full structured call through a proxy fake. environment() builds an
 * AccessEnvironment from a fake session and a key string, and one sentinel key makes the key
 * reader throw. The table pairs session state, key and preference with the expected access kind
 * and transport, then checks the model id, base URL, credential and account.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/llm/access/llm_access.h"
#include "core/llm/call/structured_call.h"
#include "fakes/proxy_fake.h"
#include "llm_access_support.h"
#include "llm_test_support.h"

namespace quorvo::llm {
namespace {

using testing::FakeSession;

AccessEnvironment environment(std::shared_ptr<FakeSession> session, std::string key,
                              bool preferOwnKey = false) {
  AccessEnvironment env;
  // The sentinel string makes the reader throw. Any other string is returned as the saved key,
  // with an empty string meaning no key.
  env.readApiKey = [key] {
    if (key == "<keyring failure>") throw std::runtime_error("Secret Service not available");
    return key;
  };
  env.session = std::move(session);
  env.preferOwnKey = [preferOwnKey] { return preferOwnKey; };
  // The first endpoint is the direct base and the second the proxy origin. The proxy base URL
  // checked below is that origin with /v1 appended.
  env.endpoints = {"http://127.0.0.1:9/api/v1", "http://127.0.0.1:9"};
  return env;
}

TEST(ResolveLlmAccess, ChoosesTheTransport) {
  struct Case {
    std::string name;
    bool signedIn;
    std::optional<std::string> userId;
    std::optional<std::string> token;
    std::string key;
    bool preferOwnKey;
    LlmAccess::Kind kind;
    std::optional<LlmTransport> transport;
  };
  // Preferring the own key wins over a live session, and a missing key then gives NoApiKey rather
  // than falling back to the proxy. A signed-in session lacking either its token or its user id
  // gives NoSession even when a key is saved.
  const std::vector<Case> cases = {
      {"own key preferred while signed in", true, "user-1", "tok", "sk-own", true,
       LlmAccess::Kind::Ok, LlmTransport::Direct},
      {"own key preferred, none saved", true, "user-1", "tok", "", true, LlmAccess::Kind::NoApiKey,
       std::nullopt},
      {"signed in", true, "user-1", "tok", "sk-own", false, LlmAccess::Kind::Ok,
       LlmTransport::Proxy},
      {"signed in, no access token", true, "user-1", std::nullopt, "sk-own", false,
       LlmAccess::Kind::NoSession, std::nullopt},
      {"signed in, no user id", true, std::nullopt, "tok", "", false, LlmAccess::Kind::NoSession,
       std::nullopt},
      {"signed out with a key", false, std::nullopt, std::nullopt, "sk-own", false,
       LlmAccess::Kind::Ok, LlmTransport::Direct},
      {"signed out, no key", false, std::nullopt, std::nullopt, "", false,
       LlmAccess::Kind::NoApiKey, std::nullopt},
      {"signed out, keyring failure", false, std::nullopt, std::nullopt, "<keyring failure>", false,
       LlmAccess::Kind::KeyringError, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<FakeSession>(c.signedIn, c.userId, c.token);
    auto access = resolveLlmAccess(environment(session, c.key, c.preferOwnKey), "vendor/model");
    EXPECT_EQ(access.kind, c.kind);
    // A failed resolution must carry no model.
    if (!c.transport) {
      EXPECT_FALSE(access.model);
      continue;
    }
    ASSERT_TRUE(access.model);
    EXPECT_EQ(access.transport, *c.transport);
    EXPECT_EQ(access.model->modelId, "vendor/model");
    if (*c.transport == LlmTransport::Proxy) {
      EXPECT_EQ(access.model->baseUrl, "http://127.0.0.1:9/v1");
      EXPECT_EQ(access.model->credential, "tok");
      EXPECT_EQ(access.accountId, "user-1");
    } else {
      EXPECT_EQ(access.model->baseUrl, "http://127.0.0.1:9/api/v1");
      EXPECT_EQ(access.model->credential, "sk-own");
    }
  }
  // The key reader's exception message is passed through as the access error.
  auto keyring =
      resolveLlmAccess(environment(std::make_shared<FakeSession>(false, std::nullopt, std::nullopt),
                                   "<keyring failure>"),
                       "m");
  EXPECT_EQ(keyring.error, "Secret Service not available");
}

TEST(ResolveLlmAccess, AUserChangeDuringResolutionIsNoSession) {
  auto session = std::make_shared<FakeSession>(true, "user-1", "tok");
  // The hook switches the user during the token read, and resolution must notice the change and
  // report NoSession.
  session->onAccessToken = [&] { session->setUser("user-2"); };
  EXPECT_EQ(resolveLlmAccess(environment(session, ""), "m").kind, LlmAccess::Kind::NoSession);
}

TEST(ResolveLlmAccess, ASessionReadFailureReachesTheCaller) {
  testing::ScopedLogCapture logs;
  auto session = std::make_shared<FakeSession>(true, "user-1", "tok");
  session->failWith = "backend unreachable";
  // The session's exception reaches the caller and is also logged at Debug level.
  EXPECT_THROW(resolveLlmAccess(environment(session, ""), "m"), std::runtime_error);
  EXPECT_TRUE(logs.capture->contains(
      logs::Level::Debug, R"([proxy] getSession failed {"error":"backend unreachable"})"));
}

TEST(LlmEndpoints, EnvironmentOverridesTheDefaults) {
  // The process environment is global, so both variables are cleared before and after the test.
  // The expected base also shows that a trailing slash is stripped.
  unsetenv("QUORVO_OPENROUTER_BASE");
  unsetenv("QUORVO_PROXY_ORIGIN");
  EXPECT_EQ(llmEndpointsFromEnvironment().openRouterBase, kDefaultOpenRouterBase);
  setenv("QUORVO_OPENROUTER_BASE", "http://127.0.0.1:4000/api/v1/", 1);
  setenv("QUORVO_PROXY_ORIGIN", "http://127.0.0.1:4001", 1);
  auto endpoints = llmEndpointsFromEnvironment();
  EXPECT_EQ(endpoints.openRouterBase, "http://127.0.0.1:4000/api/v1");
  EXPECT_EQ(endpoints.proxyBase(), "http://127.0.0.1:4001/v1");
  unsetenv("QUORVO_OPENROUTER_BASE");
  unsetenv("QUORVO_PROXY_ORIGIN");
}

TEST(ProxyTransport, ModelCallsGoThroughTheProxyAndA402MeansNoCredits) {
  fakes::ProxyFake proxy;
  auto session = std::make_shared<FakeSession>(true, "user-1", proxy.accessToken());
  auto env = environment(session, "");
  env.endpoints.proxyOrigin = proxy.origin();
  auto access = resolveLlmAccess(env, "vendor/model");
  ASSERT_EQ(access.kind, LlmAccess::Kind::Ok);

  LlmCallRequest request;
  request.model = *access.model;
  request.mode = LlmMode::Ask;
  request.userPrompt = "hello";
  request.schema = nlohmann::json::object();
  // The validator accepts any parsed value, so the outcome depends only on the transport.
  request.validate = [](const nlohmann::json& parsed) { return ValidationResult::success(parsed); };
  LlmCallEnvironment callEnv;
  // The fake clock makes retry waits return at once.
  callEnv.timing = std::make_shared<testing::FakeTiming>();

  auto paid = runStructuredLlmCall(request, callEnv);
  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(paid));
  auto sent = proxy.requestsTo(fakes::ProxyFake::kChat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer " + proxy.accessToken());
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["model"], "vendor/model");

  // With no credits the fake answers 402. The call must fail as Unknown with status 402, and a
  // single extra chat request shows it was not retried.
  proxy.setCredits(0);
  auto broke = runStructuredLlmCall(request, callEnv);
  ASSERT_TRUE(std::holds_alternative<LlmCallError>(broke));
  EXPECT_EQ(std::get<LlmCallError>(broke).kind, LlmErrorKind::Unknown);
  EXPECT_EQ(std::get<LlmCallError>(broke).statusCode, 402);
  EXPECT_EQ(proxy.requestsTo(fakes::ProxyFake::kChat).size(), 2u) << "402 is not retried";
}

}  // namespace
}  // namespace quorvo::llm
