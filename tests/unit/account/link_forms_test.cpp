/*
 * Table tests for parseAuthCallback, authCallbackErrorKind, readAuthParam and isAuthCallbackUrl.
 * Each LinkCase pairs a URL with the expected ParsedAuthCallback (key, code, error), or with
 * nullopt for URLs that are silently not treated as callbacks. The key is what the dispatcher
 * deduplicates on: a good link uses its code, and a failed one uses a string of the form
 * "error:<kind>:<raw value>", "incomplete" or "invalid-code".
 */
#include <gtest/gtest.h>

#include "core/account/auth_link.h"

namespace quorvo::account {
namespace {

// Host accepted for the https form of the callback; the custom-scheme form does not use it.
constexpr const char* kSite = "quorvo.app";

struct LinkCase {
  const char* name;
  std::string url;
  // nullopt means the URL is ignored, with no error reported.
  std::optional<ParsedAuthCallback> expected;
};

// Key and code both equal the code, so the query and fragment forms of one code share a key and
// are exchanged only once.
ParsedAuthCallback code(const std::string& value) {
  return {value, value, std::nullopt};
}
// Failures carry no code, only a key and the reported kind.
ParsedAuthCallback failure(const std::string& key, const std::string& kind) {
  return {key, std::nullopt, kind};
}

TEST(AuthLinkTest, AcceptedFormsAndWhatTheyCarry) {
  const std::string base = "quorvo://auth/callback";
  // The cases show these rules. The query is read before the fragment, and "+" and %XX are
  // form-decoded, so "a%2Fb+c" becomes "a/b c". A non-empty error_code overrides a code, but an
  // empty error_code hides error. The decoded code must be valid UTF-8 without U+FFFD and at most
  // 4096 bytes. The custom scheme needs the exact lowercase host "auth" and the path "/callback",
  // with no port or user info. The site form must be https, and its host is matched
  // case-insensitively, with :443 allowed.
  const LinkCase cases[] = {
      {"code in the query", base + "?code=abc", code("abc")},
      {"code in the fragment", base + "#code=abc", code("abc")},
      {"query wins over fragment", base + "?code=query#code=fragment", code("query")},
      {"form decoding", base + "?code=a%2Fb+c", code("a/b c")},
      {"site form", "https://quorvo.app/auth/callback?code=abc", code("abc")},
      {"site host in capitals", "https://QUORVO.APP/auth/callback?code=abc", code("abc")},
      {"site default port", "https://quorvo.app:443/auth/callback?code=abc", code("abc")},
      {"error wins over code", base + "?error_code=otp_expired&code=abc",
       failure("error:expired-or-used:otp_expired", "expired-or-used")},
      {"empty error_code hides error", base + "?error_code=&error=access_denied&code=abc",
       code("abc")},
      {"empty error_code without code", base + "?error_code=&error=access_denied",
       failure("incomplete", "incomplete")},
      {"error only", base + "#error=access_denied&error_description=x",
       failure("error:provider-denied:access_denied", "provider-denied")},
      {"no parameters", base, failure("incomplete", "incomplete")},
      {"empty code", base + "?code=", failure("incomplete", "incomplete")},
      {"replacement character", base + "?code=ab%EF%BF%BD", failure("invalid-code", "invalid")},
      {"bytes that are not UTF-8", base + "?code=ab%FF", failure("invalid-code", "invalid")},
      {"code of 4097", base + "?code=" + std::string(4097, 'x'),
       failure("invalid-code", "invalid")},
      {"code of 4096", base + "?code=" + std::string(4096, 'x'), code(std::string(4096, 'x'))},
      // Ignored without a word.
      {"trailing slash", base + "/?code=abc", std::nullopt},
      {"port", "quorvo://auth:8080/callback?code=abc", std::nullopt},
      {"user name", "quorvo://someone@auth/callback?code=abc", std::nullopt},
      {"user and password", "quorvo://a:b@auth/callback?code=abc", std::nullopt},
      {"other host", "quorvo://login/callback?code=abc", std::nullopt},
      {"custom host is case-sensitive", "quorvo://AUTH/callback?code=abc", std::nullopt},
      {"plain http site", "http://quorvo.app/auth/callback?code=abc", std::nullopt},
      {"other site", "https://example.org/auth/callback?code=abc", std::nullopt},
      {"site with custom path", "https://quorvo.app/callback?code=abc", std::nullopt},
      {"no host", "quorvo:auth/callback?code=abc", std::nullopt},
      {"not a URL", "code=abc", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseAuthCallback(c.url, kSite);
    // Asserting that both have a value, or both lack one, stops the case before a missing expected
    // value could be dereferenced.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->key, c.expected->key);
      EXPECT_EQ(parsed->code, c.expected->code);
      EXPECT_EQ(parsed->error, c.expected->error);
    }
  }
}

// The matching is case-insensitive, and expiry or reuse is checked before the rate limit.
// Rate-limit spellings with an underscore, a hyphen or no separator all match, and any value that
// matches nothing maps to "invalid".
TEST(AuthLinkTest, ErrorValuesMapToKindsInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"otp_expired", "expired-or-used"},
      {"Email link is invalid or has EXPIRED", "expired-or-used"},
      {"already_used", "expired-or-used"},
      // Expiry is tested before the rate limit.
      {"expired rate limit", "expired-or-used"},
      {"over_email_send_rate_limit", "rate-limited"},
      {"Rate-Limit", "rate-limited"},
      {"ratelimit", "rate-limited"},
      {"access_denied", "provider-denied"},
      {"signup_disabled", "provider-denied"},
      {"provider_disabled", "provider-denied"},
      {"Denied", "provider-denied"},
      {"server_error", "invalid"},
      {"bad_code_verifier", "invalid"},
  };
  for (const auto& [value, kind] : cases) {
    EXPECT_EQ(authCallbackErrorKind(value), kind) << value;
  }
}

TEST(AuthLinkTest, ReadsParametersFromQueryThenFragment) {
  const std::string url = "quorvo://auth/callback?a=1&b=&a=2#b=3&c=4";
  // The first occurrence in the query wins, so a=2 is never returned.
  EXPECT_EQ(readAuthParam(url, "a"), "1");
  // An empty value that is present in the query still counts and hides the fragment's b=3, while c
  // exists only in the fragment.
  EXPECT_EQ(readAuthParam(url, "b"), "");  // present though empty
  EXPECT_EQ(readAuthParam(url, "c"), "4");
  EXPECT_EQ(readAuthParam(url, "d"), std::nullopt);
  EXPECT_TRUE(isAuthCallbackUrl(url, kSite));
  // With an empty site host, even a well-formed https callback URL is refused.
  EXPECT_FALSE(isAuthCallbackUrl("https://quorvo.app/auth/callback", ""));
}

}  // namespace
}  // namespace quorvo::account
