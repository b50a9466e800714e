/*
 * Table-driven tests for passwordless sign-in: the cooldown between magic-link sends, which
 * one-time codes get passed to the backend, how backend error answers map to error kinds, and
 * helpers for countdown text, address normalisation, PKCE and backend configuration. SignInFixture
 * connects an AuthStore to an in-memory authentication fake through a real BackendClient and a
 * memory secret store. The store's clock returns the fixture's nowMs, so a test moves time by
 * adding to that field. Tests observe the store in two ways: through the fake's per-path request
 * counts, and through the callbackError field of the store's current state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/account/auth_email.h"
#include "core/account/auth_errors.h"
#include "core/account/auth_store.h"
#include "core/account/pkce.h"
#include "core/llm/http/curl_transport.h"
#include "fakes/auth_fake.h"
#include "platform/fake/memory_secret_store.h"

namespace quorvo::account {
namespace {

// A signed-out store against the in-memory authentication fake, on a clock the test moves.
class SignInFixture : public ::testing::Test {
 protected:
  // init() runs in the constructor, so each test body starts with a store that is already
  // initialised and signed out.
  SignInFixture() {
    auto client = std::make_shared<BackendClient>(
        BackendConfig{fake.origin(), fake.publishableKey(), "site.test"},
        llm::makeCurlHttpTransport());
    session = std::make_shared<AccountSession>(
        AccountSessionOptions{client, std::make_shared<platform::fake::MemorySecretStore>()});
    // The clock lambda captures this and returns nowMs, so raising nowMs between calls moves the
    // store's time. The trailing empty braces leave the remaining options value-initialised.
    store = AuthStore::create({session, [this] { return nowMs; }, {}, {}, {}});
    store->init();
  }

  // Sends and reports whether the request reached the backend.
  bool send(const std::string& email) {
    // A local refusal and a backend error can both throw. Comparing the OTP request count before
    // and after the call tells them apart: only a request that went out raises the count.
    const int before = fake.count("/auth/v1/otp");
    // Errors are swallowed because send reports only whether a request went out; a refusal shows
    // up in callbackError().
    try {
      store->signInWithMagicLink(email);
    } catch (const std::exception&) {
    }
    return fake.count("/auth/v1/otp") > before;
  }

  // Reads the "callbackError" field from the second element of current(); a null value is returned
  // as no error.
  std::optional<std::string> callbackError() {
    auto error = store->current().second["callbackError"];
    return error.is_null() ? std::nullopt : std::optional<std::string>(error.get<std::string>());
  }

  fakes::AuthFake fake;
  // A non-zero starting time keeps a real retry time, nowMs plus the cooldown, distinct from the 0
  // that passwordlessRetryAtFor returns for an address that is not waiting.
  std::int64_t nowMs = 1'000'000;
  std::shared_ptr<AccountSession> session;
  std::shared_ptr<AuthStore> store;
};

// One cooldown row: send `first`, with the fake rate-limiting it if backendRateLimits is set;
// advance the clock by laterMs; send `second`; expect secondSent to say whether it reached the
// backend.
struct CooldownCase {
  const char* name;
  const char* first;
  bool backendRateLimits;  // the first send is answered with a rate limit
  std::int64_t laterMs;
  const char* second;
  bool secondSent;
};

class Cooldown : public SignInFixture, public ::testing::WithParamInterface<CooldownCase> {};

// The fake's rate limit is switched off before the second send. A refused second send can then
// only come from the store's own cooldown, which must record "rate-limited".
TEST_P(Cooldown, SecondSendFollowsTheCooldownOfTheFirst) {
  const auto& c = GetParam();
  fake.setRateLimited(c.backendRateLimits);
  send(c.first);
  fake.setRateLimited(false);
  nowMs += c.laterMs;
  EXPECT_EQ(send(c.second), c.secondSent);
  if (!c.secondSent) {
    EXPECT_EQ(callbackError(), std::optional<std::string>("rate-limited"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cooldown,
    ::testing::Values(
        CooldownCase{"SameAddressAtOnce", "ann@example.com", false, 1'000, "ann@example.com",
                     false},
        CooldownCase{"SameAddressOtherCaseAndBlanks", "ann@example.com", false, 0,
                     "  Ann@Example.COM ", false},
        CooldownCase{"LastMillisecondOfTheCooldown", "ann@example.com", false, 59'999,
                     "ann@example.com", false},
        CooldownCase{"CooldownOver", "ann@example.com", false, 60'000, "ann@example.com", true},
        CooldownCase{"OtherAddressAtOnce", "ann@example.com", false, 0, "bob@example.com", true},
        CooldownCase{"RateLimitAnswerStartsCooldown", "ann@example.com", true, 1'000,
                     "ann@example.com", false},
        CooldownCase{"OtherFailureStartsNone", "not-an-address", false, 0, "not-an-address", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SignInFixture, NewCooldownReplacesTheOldOneAndOnlyItsAddressWaits) {
  ASSERT_TRUE(send("ann@example.com"));
  ASSERT_TRUE(send("bob@example.com"));
  EXPECT_EQ(store->passwordlessRetryAtFor("ann@example.com"), 0);
  EXPECT_EQ(store->passwordlessRetryAtFor(" BOB@example.com"), nowMs + kPasswordlessCooldownMs);
  EXPECT_TRUE(send("ann@example.com"));
}

struct CodeCase {
  const char* name;
  const char* code;
  bool reachesBackend;
};

class Codes : public SignInFixture, public ::testing::WithParamInterface<CodeCase> {};

// Each case first sends a link so an address is pending. A malformed code never reaches
// /auth/v1/verify: verifyOtp throws "invalid-otp" locally and records "exchange-failed".
TEST_P(Codes, OnlyWellFormedCodesReachTheBackend) {
  const auto& c = GetParam();
  ASSERT_TRUE(send("ann@example.com"));
  std::string message;
  try {
    store->verifyOtp(c.code);
  } catch (const std::exception& error) {
    message = error.what();
  }
  EXPECT_EQ(fake.count("/auth/v1/verify"), c.reachesBackend ? 1 : 0);
  if (!c.reachesBackend) {
    EXPECT_EQ(message, "invalid-otp");
    EXPECT_EQ(callbackError(), std::optional<std::string>("exchange-failed"));
  }
  // A failed verification keeps the address for the next try.
  EXPECT_TRUE(store->hasPendingEmail());
}

// The rows bracket the accepted form as 6 to 10 digits with nothing around them. 5 and 11 digits,
// inner or leading blanks, a trailing newline, a letter, the FullWidthDigits bytes and the empty
// string all stay local.
INSTANTIATE_TEST_SUITE_P(
    Table, Codes,
    ::testing::Values(
        CodeCase{"FiveDigits", "12345", false}, CodeCase{"ElevenDigits", "12345678901", false},
        CodeCase{"InnerBlank", "123 456", false}, CodeCase{"LeadingBlank", " 123456", false},
        CodeCase{"TrailingNewline", "123456\n", false}, CodeCase{"Letter", "12345a", false},
        CodeCase{"FullWidthDigits",
                 "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", false},
        CodeCase{"Empty", "", false}, CodeCase{"SixDigits", "000000", true},
        CodeCase{"TenDigits", "0000000000", true}),
    [](const auto& row) { return std::string(row.param.name); });

// With no earlier send there is no pending address. verifyOtp throws AuthError and records
// "incomplete", and the fake sees no request of any kind.
TEST_F(SignInFixture, CodeWithoutPendingAddressIsIncomplete) {
  EXPECT_THROW(store->verifyOtp("123456"), AuthError);
  EXPECT_EQ(callbackError(), std::optional<std::string>("incomplete"));
  EXPECT_EQ(fake.totalRequests(), 0);
}

struct ClassifyCase {
  const char* name;
  // nullopt marks a local failure without an answer; the test then builds AuthError from the body
  // text as its message.
  std::optional<long> status;  // nothing: a local failure without an answer
  const char* body;
  const char* kind;
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, EveryBodyShapeLeadsToItsKind) {
  const auto& c = GetParam();
  // authErrorFromAnswer parses a status and body the way a backend answer arrives;
  // AuthError(c.body) stands for an error raised before any answer.
  const std::string kind = c.status ? classifyAuthError(authErrorFromAnswer(*c.status, c.body))
                                    : classifyAuthError(AuthError(c.body));
  EXPECT_EQ(kind, c.kind);
}

// Mapping fixed by the table: rate-limit error codes, or status 429 alone, give "rate-limited".
// Text codes match regardless of case and give "expired-or-used" for expired or already-used
// flows. signup_disabled and the older access_denied give "provider-denied". invalid_grant, an
// invalid email and a bare 400 give "invalid". A missing flow state, a non-JSON 502 page and the
// local "invalid-otp" fall through to "exchange-failed".
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        ClassifyCase{"EmailRateLimit", 429,
                     R"({"code":429,"error_code":"over_email_send_rate_limit","msg":"x"})",
                     "rate-limited"},
        ClassifyCase{"RequestRateLimitCode", 400,
                     R"({"code":400,"error_code":"over_request_rate_limit"})", "rate-limited"},
        ClassifyCase{"StatusAloneRateLimits", 429, R"({"code":429,"message":"slow down"})",
                     "rate-limited"},
        ClassifyCase{"TextCodeExpired", 403, R"({"code":"otp_expired","message":"expired"})",
                     "expired-or-used"},
        ClassifyCase{"UpperCaseCode", 401, R"({"code":"OTP_EXPIRED","message":"x"})",
                     "expired-or-used"},
        ClassifyCase{"AlreadyUsed", 400, R"({"code":400,"error_code":"flow_state_already_used"})",
                     "expired-or-used"},
        ClassifyCase{"SignupDisabled", 422,
                     R"({"code":422,"error_code":"signup_disabled","msg":"x"})", "provider-denied"},
        ClassifyCase{"OlderShapeAccessDenied", 403,
                     R"({"error":"access_denied","error_description":"x"})", "provider-denied"},
        ClassifyCase{"OlderShapeInvalidGrant", 400,
                     R"({"error":"invalid_grant","error_description":"x"})", "invalid"},
        ClassifyCase{"EmailInvalid", 422, R"({"code":422,"error_code":"email_address_invalid"})",
                     "invalid"},
        ClassifyCase{"BareBadRequest", 400, "{}", "invalid"},
        ClassifyCase{"FlowStateMissing", 404, R"({"error":"flow_state_not_found"})",
                     "exchange-failed"},
        ClassifyCase{"ServerErrorPage", 502, "<html>bad gateway</html>", "exchange-failed"},
        ClassifyCase{"LocalMalformedCode", std::nullopt, "invalid-otp", "exchange-failed"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClassifyAuthError, MissingVerifierIsInvalid) {
  // This overload takes a code and a status: no code with status 400 is "invalid", and neither one
  // gives "exchange-failed".
  EXPECT_EQ(classifyAuthError(std::nullopt, 400L), "invalid");
  EXPECT_EQ(classifyAuthError(std::nullopt, std::nullopt), "exchange-failed");
}

// code() takes error_code first, then "code" only when it is text (a numeric code is skipped),
// then "error". what() returns "message". A body that is not JSON yields no code.
TEST(AuthErrorBody, CodeTextPrefersErrorCodeThenTextCodeThenError) {
  EXPECT_EQ(authErrorFromAnswer(400, R"({"code":400,"error_code":"a","error":"c"})").code(), "a");
  EXPECT_EQ(authErrorFromAnswer(400, R"({"code":"b","error":"c"})").code(), "b");
  EXPECT_EQ(authErrorFromAnswer(400, R"({"code":400,"error":"c"})").code(), "c");
  EXPECT_EQ(authErrorFromAnswer(400, R"({"code":"x","message":"words"})").what(),
            std::string("words"));
  EXPECT_FALSE(authErrorFromAnswer(500, "not json").code().has_value());
}

// formatCountdown writes minutes, a colon and two-digit seconds. secondsUntil(target, now) rounds
// the remaining milliseconds up: 2,001 - 1,000 = 1,001 ms gives 2, 1 ms gives 1, and a target
// already passed gives 0 rather than a negative value.
TEST(Countdown, FormatsAndRoundsUp) {
  EXPECT_EQ(formatCountdown(60), "1:00");
  EXPECT_EQ(formatCountdown(5), "0:05");
  EXPECT_EQ(formatCountdown(125), "2:05");
  EXPECT_EQ(formatCountdown(0), "0:00");
  EXPECT_EQ(secondsUntil(1'000, 2'000), 0);
  EXPECT_EQ(secondsUntil(1'001, 1'000), 1);
  EXPECT_EQ(secondsUntil(2'000, 1'000), 1);
  EXPECT_EQ(secondsUntil(2'001, 1'000), 2);
}

// Surrounding spaces and a trailing newline are trimmed. The second case checks that lower-casing
// also covers a capital outside ASCII.
TEST(NormalizeEmail, TrimsAndLowerCasesBeyondAscii) {
  EXPECT_EQ(normalizeEmail("  Ann@Example.COM \n"), "ann@example.com");
  EXPECT_EQ(normalizeEmail("\xC3\x84NN@X.DE"), "\xC3\xA4nn@x.de");
}

// The expected challenge is 43 characters without '=' padding. A fresh verifier is 43 characters
// from the base64url alphabet, and two calls give different values.
TEST(Pkce, ChallengeIsSha256InBase64UrlAndVerifiersDiffer) {
  EXPECT_EQ(codeChallengeS256("dBjftJeZ4CVP-mJ92K9qpvpkJhQ29ovfDEF4SSBOkZM"),
            "HdzNg3LHaHeuE3gfBPpaloydMhyrZmKhc_bUOzwTRYs");
  const auto a = makeCodeVerifier();
  EXPECT_EQ(a.size(), 43U);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a, makeCodeVerifier());
}

TEST(BackendConfig, NamesKeysAfterTheProjectAndOverridesFromEnvironment) {
  BackendConfig config{"https://abcdef.example.co", "key", "site.example"};
  EXPECT_EQ(config.sessionKey(), "sb-abcdef-auth-token");
  EXPECT_EQ(config.verifierKey(), "sb-abcdef-auth-token-code-verifier");
  EXPECT_EQ(config.emailRedirectUrl(), "https://site.example/auth/callback");

  EXPECT_EQ(std::string(kDefaultBackendKey).size(), 46U);
  setenv("QUORVO_BACKEND_ORIGIN", "http://127.0.0.1:9/", 1);
  setenv("QUORVO_SITE_HOST", "other.test", 1);
  auto fromEnv = backendConfigFromEnvironment();
  // Unset right after reading and before the checks, so later tests in the process see no
  // override.
  unsetenv("QUORVO_BACKEND_ORIGIN");
  unsetenv("QUORVO_SITE_HOST");
  EXPECT_EQ(fromEnv.origin, "http://127.0.0.1:9");
  EXPECT_EQ(fromEnv.siteHost, "other.test");
  EXPECT_EQ(fromEnv.publishableKey, kDefaultBackendKey);
}

}  // namespace
}  // namespace quorvo::account
