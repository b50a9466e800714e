/*
 * Runs BackendFake against a shared Postgres harness through plain HTTP, sending the apikey and
 * bearer headers the program sends. The REST routes under /rest/v1 are checked for per-token row
 * visibility, merging upserts, server-side timestamps and error bodies. The auth routes under
 * /auth/v1 are checked for OTP and PKCE sign-in, refresh rotation and global logout. The fault
 * switches are checked for 5xx answers, lost answers, clock offset, held transactions, row caps
 * and revocation. Each test builds a fresh fake over the same database, so uniqueEmail keeps users
 * apart and fake.query inspects stored rows directly.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/backend/backend_fake.h"
#include "fakes/backend/shared_postgres.h"

namespace quorvo::fakes {
namespace {

using nlohmann::json;

// Every fixture's BackendFake is built on this one harness, so rows from earlier tests stay in the
// same database.
PgHarness& postgres() {
  return sharedPostgres();
}

std::string encode(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // std::isalnum needs a value that fits unsigned char, and bytes above 0x7F would be negative
    // as plain char.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Holds "%XX" plus the terminating null.
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

struct Answer {
  int status = 0;  // 0: no answer (transport failure)
  // Null when the answer had no body; text that fails to parse becomes a discarded value instead
  // of throwing.
  json body;
};

// A bare client with the headers the program sends.
class Api {
 public:
  Api(const BackendFake& fake, std::string bearer)
      : client_(fake.origin()), bearer_(std::move(bearer)) {
    // A 10-second read limit makes a stalled call return a failure (status 0) instead of blocking
    // the test.
    client_.set_read_timeout(10, 0);
  }

  Answer get(const std::string& table,
             const std::vector<std::pair<std::string, std::string>>& query) {
    std::string path = "/rest/v1/" + table + "?";
    for (const auto& [name, value] : query) path += name + "=" + encode(value) + "&";
    // Drops the trailing "&", or the "?" itself when the query is empty.
    path.pop_back();
    return wrap(client_.Get(path, headers()));
  }

  // Conflicts on id merge into the existing row, and the default Prefer asks for the stored rows
  // back. rows may be one object or an array.
  Answer upsert(const std::string& table, const json& rows,
                const std::string& prefer = "return=representation,resolution=merge-duplicates") {
    auto h = headers();
    h.emplace("Prefer", prefer);
    return wrap(
        client_.Post("/rest/v1/" + table + "?on_conflict=id", h, rows.dump(), "application/json"));
  }

  Answer auth(const std::string& pathAndQuery, const json& body) {
    return wrap(
        client_.Post("/auth/v1" + pathAndQuery, headers(), body.dump(), "application/json"));
  }

  Answer authGet(const std::string& path) {
    return wrap(client_.Get("/auth/v1" + path, headers()));
  }

  // Public so a case can send a wrong key.
  std::string apikey = BackendFake::kPublishableKey;

 private:
  httplib::Headers headers() const {
    httplib::Headers h{{"apikey", apikey}};
    // An empty bearer sends no Authorization header at all.
    if (!bearer_.empty()) h.emplace("Authorization", "Bearer " + bearer_);
    return h;
  }
  static Answer wrap(const httplib::Result& result) {
    // A failed transport gives status 0 and a null body.
    if (!result) return {};
    return {result->status,
            result->body.empty() ? json() : json::parse(result->body, nullptr, false)};
  }

  httplib::Client client_;
  std::string bearer_;
};

std::string uniqueEmail(const std::string& name) {
  static int counter = 0;
  return name + std::to_string(++counter) + "@example.test";
}

class BackendFakeTest : public ::testing::Test {
 protected:
  BackendFake fake{postgres()};
};

// The code text the program reads out of any of the three auth error shapes.
std::string authCode(const json& body) {
  // The code field may be numeric, as in the 400 validation answer, so it is used only when it is
  // a string; error_code is checked before it and error after it.
  if (body.contains("error_code")) return body["error_code"];
  if (body.contains("code") && body["code"].is_string()) return body["code"];
  if (body.contains("error")) return body["error"];
  return {};
}

TEST_F(BackendFakeTest, RestFiltersSeeOnlyTheTokensRows) {
  const IssuedSession alice = fake.signIn(uniqueEmail("alice"));
  const IssuedSession bob = fake.signIn(uniqueEmail("bob"));
  Api a(fake, alice.accessToken);
  Api b(fake, bob.accessToken);

  // No id is sent, so the server assigns one and fills user_id from the token.
  const Answer de = a.upsert("language_profiles", {{"lang_code", "de"}, {"level", "B1"}});
  ASSERT_EQ(de.status, 201) << de.body;
  const Answer fr = a.upsert("language_profiles", {{"lang_code", "fr"}, {"level", "A2"}});
  ASSERT_EQ(fr.status, 201);
  ASSERT_EQ(b.upsert("language_profiles", {{"lang_code", "de"}, {"level", "C1"}}).status, 201);
  const std::string deId = de.body[0]["id"];
  const std::string frId = fr.body[0]["id"];
  const std::string deStamp = de.body[0]["updated_at"];
  EXPECT_EQ(de.body[0]["user_id"], alice.userId);

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::string> ids;  // in answer order
  };
  // In "gt on the full-precision stamp", de's own stamp is passed back, so any rounding would let
  // de match itself. The "keyset or" filter asks for rows after (deStamp, deId) in (updated_at,
  // id) order, which leaves only fr. C1 exists only in Bob's row, so Alice's filter finds nothing.
  const std::vector<Case> cases = {
      {"all, ordered", {{"select", "*"}, {"order", "updated_at.asc,id.asc"}}, {deId, frId}},
      {"descending", {{"select", "*"}, {"order", "updated_at.desc"}}, {frId, deId}},
      {"eq", {{"select", "*"}, {"lang_code", "eq.fr"}}, {frId}},
      {"eq on another user's value", {{"select", "*"}, {"level", "eq.C1"}}, {}},
      {"gt on the full-precision stamp",
       {{"select", "*"}, {"updated_at", "gt." + deStamp}},
       {frId}},
      {"in",
       {{"select", "*"}, {"id", "in.(" + deId + "," + frId + ")"}, {"order", "lang_code.asc"}},
       {deId, frId}},
      {"keyset or",
       {{"select", "*"},
        {"or",
         "(updated_at.gt." + deStamp + ",and(updated_at.eq." + deStamp + ",id.gt." + deId + "))"},
        {"order", "updated_at.asc,id.asc"}},
       {frId}},
      {"limit", {{"select", "*"}, {"order", "updated_at.asc"}, {"limit", "1"}}, {deId}},
  };
  for (const auto& c : cases) {
    const Answer answer = a.get("language_profiles", c.query);
    ASSERT_EQ(answer.status, 200) << c.name << ": " << answer.body;
    std::vector<std::string> ids;
    for (const auto& row : answer.body) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids) << c.name;
  }

  // Bob sees only his own row, and cannot take over Alice's by its id.
  EXPECT_EQ(b.get("language_profiles", {{"select", "*"}}).body.size(), 1U);
  // Sending Alice's id with Bob's token is refused with 403 and code 42501.
  const Answer takeover = b.upsert("language_profiles", {{"id", deId}, {"lang_code", "xx"}});
  EXPECT_EQ(takeover.status, 403) << takeover.body;
  EXPECT_EQ(takeover.body["code"], "42501");
  // Reads the row directly: to_jsonb returns JSON text, so a string comes back with its quotes.
  EXPECT_EQ(
      fake.query("SELECT to_jsonb(lang_code) FROM language_profiles WHERE id = '" + deId + "'"),
      std::vector<std::string>{"\"de\""});
}

TEST_F(BackendFakeTest, UpsertMergesOnIdAndStampsTheServerClock) {
  const IssuedSession user = fake.signIn(uniqueEmail("carol"));
  Api api(fake, user.accessToken);
  const Answer profile = api.upsert("language_profiles", {{"lang_code", "es"}, {"level", "A1"}});
  ASSERT_EQ(profile.status, 201);
  const std::string profileId = profile.body[0]["id"];

  // A client-made id, sent twice (a retry after a lost answer): one row, merged.
  const std::string id = "6f1c2a4e-0b7d-4c59-9a63-1d2e3f405a6b";
  // The updated_at in the past is sent on purpose; the asserts below show the server replaces it.
  const json correction = {{"id", id},
                           {"profile_id", profileId},
                           {"original", "Ich habe"},
                           {"corrected", "Ich habe es"},
                           {"confidence", 0.5},
                           {"updated_at", "2001-01-01T00:00:00.000Z"}};
  const Answer first = api.upsert("corrections", correction);
  ASSERT_EQ(first.status, 201) << first.body;
  // The retry is sent as a one-element array with one changed column, and it must still merge into
  // the same row.
  json changed = correction;
  changed["corrected"] = "Ich hatte es";
  const Answer second = api.upsert("corrections", json::array({changed}));
  ASSERT_EQ(second.status, 201) << second.body;
  ASSERT_EQ(second.body.size(), 1U);
  EXPECT_EQ(second.body[0]["id"], id);
  EXPECT_EQ(second.body[0]["corrected"], "Ich hatte es");
  EXPECT_EQ(second.body[0]["original"], "Ich habe");  // merged column by column
  EXPECT_EQ(second.body[0]["confidence"], 0.5);
  // The sent time is ignored: the server stamps its own, later on each write.
  EXPECT_NE(first.body[0]["updated_at"], "2001-01-01T00:00:00.000Z");
  // The stamps are compared as text, which follows time order while both use the same format.
  EXPECT_GT(second.body[0]["updated_at"].get<std::string>(),
            first.body[0]["updated_at"].get<std::string>());
  // Counting in the database shows that the two sends left one row.
  EXPECT_EQ(fake.query("SELECT to_jsonb(count(*)) FROM corrections WHERE id = '" + id + "'"),
            std::vector<std::string>{"1"});

  // Column kinds survive the round trip.
  const Answer material =
      api.upsert("exercise_materials", {{"profile_id", profileId},
                                        {"source_type", "vocabulary_gap"},
                                        {"sentences", json::array({{{"text", "Hola"}}})},
                                        {"kind", "card"}});
  ASSERT_EQ(material.status, 201) << material.body;
  EXPECT_TRUE(material.body[0]["sentences"].is_array());
  // The id the server gave the material row is sent as the review's foreign key, so the review
  // tests boolean and integer columns against a stored parent.
  const Answer review = api.upsert("exercise_reviews", {{"profile_id", profileId},
                                                        {"material_id", material.body[0]["id"]},
                                                        {"is_correct", false},
                                                        {"response_time_ms", 1200}});
  ASSERT_EQ(review.status, 201) << review.body;
  EXPECT_EQ(review.body[0]["is_correct"], false);

  // Return minimal answers no rows.
  const Answer minimal = api.upsert("language_profiles", {{"lang_code", "it"}}, "return=minimal");
  EXPECT_EQ(minimal.status, 201);
  EXPECT_TRUE(minimal.body.is_null());
}

TEST_F(BackendFakeTest, RestErrorsCarryCodeMessageDetailsHint) {
  const IssuedSession user = fake.signIn(uniqueEmail("dave"));
  Api api(fake, user.accessToken);
  struct Case {
    const char* name;
    std::function<Answer()> call;
    int status;
    const char* code;
  };
  // Each failure must return the given status and code, and must also carry message, details and
  // hint, the four fields the error body is expected to hold.
  const std::vector<Case> cases = {
      {"unknown column",
       [&] {
         return api.upsert("language_profiles", {{"lang_code", "de"}, {"colour", 1}});
       },
       400, "PGRST204"},
      {"missing parent",
       [&] {
         return api.upsert("corrections", {{"profile_id", "00000000-0000-4000-8000-000000000000"}});
       },
       409, "23503"},
      {"not a uuid",
       [&] {
         return api.upsert("language_profiles", {{"id", "7"}, {"lang_code", "de"}});
       },
       400, "22P02"},
      {"not null",
       [&] {
         return api.upsert("language_profiles", {{"level", "A1"}});
       },
       400, "23502"},
      {"unknown table",
       [&] {
         return api.get("llm_requests", {{"select", "*"}});
       },
       404, "PGRST205"},
      {"unknown filter column",
       [&] {
         return api.get("corrections", {{"nope", "eq.1"}});
       },
       400, "42703"},
      {"bad filter",
       [&] {
         return api.get("corrections", {{"original", "like.x"}});
       },
       400, "PGRST100"},
      {"publishable key as bearer",
       [&] {
         // The publishable key is not accepted as a user token, even though the apikey header is
         // correct.
         return Api(fake, BackendFake::kPublishableKey).get("corrections", {{"select", "*"}});
       },
       401, "42501"},
      {"no apikey",
       [&] {
         // A valid user token does not make up for a wrong apikey.
         Api bare(fake, user.accessToken);
         bare.apikey = "wrong";
         return bare.get("corrections", {{"select", "*"}});
       },
       401, "PGRST000"},
  };
  for (const auto& c : cases) {
    const Answer answer = c.call();
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.body.value("code", ""), c.code) << c.name;
    for (const char* key : {"message", "details", "hint"}) {
      EXPECT_TRUE(answer.body.contains(key)) << c.name << " lacks " << key;
    }
  }
}

// Builds the PKCE S256 challenge: the SHA-256 of the verifier, encoded as base64url without
// padding, so 32 bytes become 43 characters.
std::string verifierChallenge(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                     sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// Checks the fields read from a session answer, for code, link and refresh sign-ins alike.
void expectSession(const Answer& answer, const std::string& email) {
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["token_type"], "bearer");
  EXPECT_GT(answer.body["expires_in"].get<int>(), 0);
  EXPECT_GT(answer.body["expires_at"].get<long long>(), 1'700'000'000LL);
  EXPECT_FALSE(answer.body["access_token"].get<std::string>().empty());
  EXPECT_FALSE(answer.body["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(answer.body["user"]["email"], email);
  EXPECT_FALSE(answer.body["user"]["id"].get<std::string>().empty());
}

TEST_F(BackendFakeTest, CodeAndLinkSignInGiveASession) {
  Api anon(fake, BackendFake::kPublishableKey);
  const std::string email = uniqueEmail("erin");
  const std::string verifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-0123456789";

  // A malformed address never reaches the outbox.
  const Answer bad = anon.auth("/otp", {{"email", "no-at-sign"}, {"create_user", true}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["code"], 400);
  EXPECT_EQ(bad.body["error_code"], "validation_failed");

  // The link request carries a redirect and an S256 challenge, so the mailed link points at the
  // custom-scheme callback with ?code=.
  ASSERT_EQ(anon.auth("/otp?redirect_to=" + encode("quorvo://auth/callback"),
                      {{"email", email},
                       {"create_user", true},
                       {"code_challenge", verifierChallenge(verifier)},
                       {"code_challenge_method", "s256"}})
                .status,
            200);
  const auto mail = fake.waitForMail(email);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->code.size(), 6U);
  ASSERT_EQ(mail->link.rfind("quorvo://auth/callback?code=", 0), 0U) << mail->link;
  // Adds 5 to skip past "code=" itself.
  const std::string authCodeValue = mail->link.substr(mail->link.find("code=") + 5);

  // Code: a wrong one is refused, the right one signs in once.
  const Answer wrong =
      anon.auth("/verify", {{"email", email}, {"token", "000000"}, {"type", "email"}});
  EXPECT_EQ(wrong.status, 403);
  // A wrong code is reported as otp_expired, the same text as an expired one.
  EXPECT_EQ(authCode(wrong.body), "otp_expired");
  const Answer verified =
      anon.auth("/verify", {{"email", email}, {"token", mail->code}, {"type", "email"}});
  expectSession(verified, email);
  EXPECT_EQ(verified.body["user"]["id"], *fake.userIdOf(email));
  // The right code works only once; a second use is also otp_expired.
  const Answer again =
      anon.auth("/verify", {{"email", email}, {"token", mail->code}, {"type", "email"}});
  EXPECT_EQ(authCode(again.body), "otp_expired");

  // Link: a fresh request; the wrong verifier is refused, the right one signs in.
  ASSERT_EQ(anon.auth("/otp?redirect_to=" + encode("quorvo://auth/callback"),
                      {{"email", email},
                       {"create_user", true},
                       {"code_challenge", verifierChallenge(verifier)},
                       {"code_challenge_method", "s256"}})
                .status,
            200);
  // The second request mails a new link whose code differs from the first one.
  const std::string link = fake.waitForMail(email)->link;
  const std::string code = link.substr(link.find("code=") + 5);
  EXPECT_NE(code, authCodeValue);
  // The first link's code is no longer found (404, flow_state_not_found), even with the right
  // verifier.
  const Answer stale = anon.auth("/token?grant_type=pkce",
                                 {{"auth_code", authCodeValue}, {"code_verifier", verifier}});
  EXPECT_EQ(stale.status, 404);
  EXPECT_EQ(authCode(stale.body), "flow_state_not_found");
  // The code stays valid after a wrong verifier, so the exchange just below with the right
  // verifier still succeeds.
  const Answer mismatch =
      anon.auth("/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", "other"}});
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(mismatch.body["code"], "bad_code_verifier");
  const Answer exchanged =
      anon.auth("/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
  expectSession(exchanged, email);

  const Answer user = Api(fake, exchanged.body["access_token"]).authGet("/user");
  EXPECT_EQ(user.status, 200);
  EXPECT_EQ(user.body["email"], email);
  // requests() logs what the fake received; its last entry is the /user call, which carried the
  // publishable key.
  EXPECT_EQ(fake.requests().back().headers.at("apikey"), BackendFake::kPublishableKey);

  // The codes in force are expired before the new request and again after it, so its code is
  // refused with 403.
  fake.expireOtps();
  ASSERT_EQ(anon.auth("/otp", {{"email", email}}).status, 200);
  const std::string lastCode = fake.waitForMail(email)->code;
  fake.expireOtps();
  EXPECT_EQ(anon.auth("/verify", {{"email", email}, {"token", lastCode}, {"type", "email"}}).status,
            403);

  // While this switch is on, /otp answers 429 with over_email_send_rate_limit.
  fake.setOtpRateLimited(true);
  const Answer limited = anon.auth("/otp", {{"email", email}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(authCode(limited.body), "over_email_send_rate_limit");
}

TEST_F(BackendFakeTest, RefreshRotatesAndLogoutEndsEverySession) {
  const std::string email = uniqueEmail("frank");
  const IssuedSession first = fake.signIn(email);
  const IssuedSession second = fake.signIn(email);  // another device
  Api anon(fake, BackendFake::kPublishableKey);

  // A refresh returns a new refresh token, and the old one is refused from then on.
  const Answer rotated =
      anon.auth("/token?grant_type=refresh_token", {{"refresh_token", first.refreshToken}});
  expectSession(rotated, email);
  EXPECT_NE(rotated.body["refresh_token"], first.refreshToken);
  // The previous access token stays good until it expires.
  EXPECT_EQ(Api(fake, first.accessToken).get("corrections", {{"select", "*"}}).status, 200);
  const Answer reused =
      anon.auth("/token?grant_type=refresh_token", {{"refresh_token", first.refreshToken}});
  // Reusing a rotated token gives 400 with error_code refresh_token_already_used, while an unknown
  // token gives error invalid_grant; the two cases have different body shapes.
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.body["code"], 400);
  EXPECT_EQ(reused.body["error_code"], "refresh_token_already_used");
  const Answer unknown =
      anon.auth("/token?grant_type=refresh_token", {{"refresh_token", "rt-nothing"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "invalid_grant");
  EXPECT_TRUE(unknown.body.contains("error_description"));

  // An expired access token: REST says so, a refresh still works.
  fake.expireAccessTokens(first.userId);
  // Expiring by user id also covers the token issued by the rotation. REST answers 401 with
  // PGRST303, yet the current refresh token still works.
  const Answer expired =
      Api(fake, rotated.body["access_token"]).get("corrections", {{"select", "*"}});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["code"], "PGRST303");
  const Answer refreshed = anon.auth("/token?grant_type=refresh_token",
                                     {{"refresh_token", rotated.body["refresh_token"]}});
  expectSession(refreshed, email);
  EXPECT_EQ(Api(fake, refreshed.body["access_token"]).get("corrections", {{"select", "*"}}).status,
            200);

  // Global sign-out from one device ends the other's session too.
  Api device(fake, refreshed.body["access_token"]);
  // Global logout from one session also ends the second device's session. That session's refresh
  // gives invalid_grant, REST gives 401 and /user gives 403 with bad_jwt.
  EXPECT_EQ(device.auth("/logout?scope=global", json::object()).status, 204);
  const Answer afterLogout =
      anon.auth("/token?grant_type=refresh_token", {{"refresh_token", second.refreshToken}});
  EXPECT_EQ(afterLogout.body["error"], "invalid_grant");
  EXPECT_EQ(Api(fake, second.accessToken).get("corrections", {{"select", "*"}}).status, 401);
  const Answer userAfter = Api(fake, second.accessToken).authGet("/user");
  EXPECT_EQ(userAfter.status, 403);
  EXPECT_EQ(userAfter.body["code"], "bad_jwt");
}

TEST_F(BackendFakeTest, FaultSwitches) {
  const IssuedSession user = fake.signIn(uniqueEmail("grace"));
  Api api(fake, user.accessToken);
  const json profile = {{"lang_code", "pt"}, {"level", "A1"}};

  // 5xx, without touching the tables.
  fake.failNext(1, 503);
  // The next request gets a 503 and writes nothing, as the direct count of 0 shows.
  const Answer failed = api.upsert("language_profiles", profile);
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(fake.query("SELECT to_jsonb(count(*)) FROM language_profiles WHERE user_id = '" +
                       user.userId + "'"),
            std::vector<std::string>{"0"});

  // Drop after commit: no answer, but the row is stored.
  fake.dropAfterCommitNext(1);
  // The next write commits but sends no answer (status 0), so the client sees a failure while the
  // row exists. Resending the same id would merge into it, as shown earlier.
  const std::string id = "0a7e9c1d-2b3f-4a5b-8c6d-7e8f9a0b1c2d";
  json withId = profile;
  withId["id"] = id;
  EXPECT_NE(api.upsert("language_profiles", withId).status, 201);
  EXPECT_EQ(fake.query("SELECT to_jsonb(count(*)) FROM language_profiles WHERE id = '" + id + "'"),
            std::vector<std::string>{"1"});

  // Clock offset: the stamp follows the server clock an hour ahead.
  fake.setClockOffset(std::chrono::hours(1));
  // The stamp follows the shifted clock. The offset is reset before the check, which compares
  // against the database's own now().
  const Answer ahead = api.upsert("language_profiles", {{"lang_code", "nl"}});
  ASSERT_EQ(ahead.status, 201);
  fake.setClockOffset(std::chrono::milliseconds(0));
  EXPECT_EQ(fake.query("SELECT to_jsonb(updated_at > now() + interval '50 minutes') FROM "
                       "language_profiles WHERE id = '" +
                       ahead.body[0]["id"].get<std::string>() + "'"),
            std::vector<std::string>{"true"});

  // Slow answer holding its transaction: the row is stamped at its start, stays
  // invisible while held, and shows up behind a row written meanwhile.
  fake.holdNext(1);
  // The next request holds its open transaction; it is sent from another thread because the call
  // blocks until releaseHeld.
  auto slow = std::async(std::launch::async, [&] {
    return Api(fake, user.accessToken).upsert("language_profiles", {{"lang_code", "sv"}});
  });
  ASSERT_TRUE(fake.waitForHeld(1));
  // Written and committed while sv is still held, so quick gets the later stamp even though sv
  // commits after it.
  const Answer quick = api.upsert("language_profiles", {{"lang_code", "da"}});
  ASSERT_EQ(quick.status, 201);
  EXPECT_EQ(api.get("language_profiles", {{"lang_code", "eq.sv"}}).body.size(), 0U);
  fake.releaseHeld();
  const Answer slowAnswer = slow.get();
  ASSERT_EQ(slowAnswer.status, 201);
  // sv is stamped when its transaction starts, so it sorts before quick. A reader that had already
  // gone past quick's stamp with the keyset filter would not see sv.
  EXPECT_LT(slowAnswer.body[0]["updated_at"].get<std::string>(),
            quick.body[0]["updated_at"].get<std::string>());
  EXPECT_EQ(api.get("language_profiles", {{"lang_code", "eq.sv"}}).body.size(), 1U);

  // Row cap: the answer is cut whatever the limit asks.
  fake.setRowCap(2);
  // With a cap of 2, the answer is cut to 2 rows with or without a larger limit.
  EXPECT_EQ(api.get("language_profiles", {{"select", "*"}, {"limit", "100"}}).body.size(), 2U);
  EXPECT_EQ(api.get("language_profiles", {{"select", "*"}}).body.size(), 2U);
  fake.setRowCap(0);
  // The four rows are pt from the dropped answer, nl, sv and da; the 503 stored nothing.
  EXPECT_EQ(api.get("language_profiles", {{"select", "*"}}).body.size(),
            4U);  // the 5xx stored nothing

  // Revoke mid-pass: one more request goes through, then the token is refused.
  fake.revokeUserAfter(user.userId, 1);
  // After revokeUserAfter with a count of 1, exactly one more request succeeds before the token is
  // refused.
  EXPECT_EQ(api.get("language_profiles", {{"select", "*"}}).status, 200);
  const Answer revoked = api.get("language_profiles", {{"select", "*"}});
  EXPECT_EQ(revoked.status, 401);
  // The revocation ends the refresh token too.
  EXPECT_EQ(Api(fake, BackendFake::kPublishableKey)
                .auth("/token?grant_type=refresh_token", {{"refresh_token", user.refreshToken}})
                .body["error"],
            "invalid_grant");
}

}  // namespace
}  // namespace quorvo::fakes
