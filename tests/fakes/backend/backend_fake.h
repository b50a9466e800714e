#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/backend/pg_harness.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvo::fakes {

// One e-mail the backend "sent": the one-time code and the sign-in link.
struct OutboxMail {
  std::string email;
  std::string code;
  // redirect_to with "code=<auth code>" when the request carried a PKCE challenge.
  std::string link;
  std::string redirectTo;
};

// What a successful grant answered, for tests that start from a signed-in user.
struct IssuedSession {
  std::string userId;
  std::string accessToken;
  std::string refreshToken;
};

struct BackendRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int status = 0;
};

// The hosted backend on 127.0.0.1: the authentication interface under /auth/v1
// and the eight synchronised tables under /rest/v1, stored in a real PostgreSQL
// with row-level security by the token's user. Every request needs the header
// `apikey` with the publishable key; REST requests also need
// `Authorization: Bearer <access token>` of a signed-in user.
//
// Auth errors come in three body shapes, as the real service answers them:
//   {code: status, error_code, msg}  - e-mail request, code verification, refresh reuse;
//   {code: text, message}            - link exchange, user and logout with a bad token,
//                                      unknown grant;
//   {error, error_description}       - unknown or revoked refresh token, bad API key.
// REST errors are {code, message, details, hint}.
class BackendFake {
 public:
  static constexpr const char* kPublishableKey = "sb_publishable_quorvo_test";

  // Creates the schema in the harness's database (once per database) and listens.
  explicit BackendFake(PgHarness& postgres);
  ~BackendFake();
  BackendFake(const BackendFake&) = delete;
  BackendFake& operator=(const BackendFake&) = delete;

  std::string origin() const;
  int port() const { return port_; }

  // ---- accounts and the outbox
  std::vector<OutboxMail> outbox() const;
  // Waits (up to `timeout`) for a mail to `email` and answers the latest one.
  std::optional<OutboxMail> waitForMail(
      const std::string& email, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Creates the user when new and answers a fresh session, without an e-mail round.
  IssuedSession signIn(const std::string& email);
  std::optional<std::string> userIdOf(const std::string& email) const;
  // Codes and links sent so far stop working.
  void expireOtps();
  // Access tokens issued so far answer "JWT expired"; refresh tokens still work.
  // (A refresh alone leaves the previous access token valid until its end.)
  void expireAccessTokens(const std::string& userId);
  void setAccessTokenLifetime(std::chrono::seconds lifetime);
  // The e-mail request answers 429 while on.
  void setOtpRateLimited(bool on);

  // ---- faults on /rest/v1 (each counted request is one REST request)
  // The next `count` REST requests answer `status` without touching the database.
  void failNext(int count, int status = 503);
  // The next `count` REST requests commit, then the connection drops before the answer.
  void dropAfterCommitNext(int count);
  // The next `count` REST requests hold their open transaction (rows already
  // stamped) until releaseHeld(); waitForHeld() sees them arrive.
  void holdNext(int count);
  bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void releaseHeld();
  // The server clock that stamps updated_at (and dates every answer) runs this
  // far from the real one.
  void setClockOffset(std::chrono::milliseconds offset);
  // Every session of the user ends now (access and refresh tokens refused)...
  void revokeUser(const std::string& userId);
  // ...or after `requests` more successful REST requests of that user.
  void revokeUserAfter(const std::string& userId, int requests);
  // Reads answer at most this many rows whatever their limit; 0 lifts the cap.
  void setRowCap(int rows);
  // A hostile backend for reads of `table` (each after the key and token checks):
  //   "silent"    - the request is taken and never answered (until the mode ends);
  //   "rows"      - the next read answers `rowsJson` (a JSON array) as it stands;
  //   "endless"   - every read answers as many new rows as its limit asked, each
  //                 the first row of `rowsJson` with a fresh id and a later
  //                 updated_at (from a day before the fake started, a
  //                 millisecond apart), user_id the caller's;
  //   "oversized" - every read answers five times the rows its limit asked;
  //   "member"    - every read answers the stored rows, each with one more member
  //                 "extra" whose value is `rowsJson` as it stands (never parsed
  //                 here, so it may nest as deep as a test likes);
  //   "unfiltered" - reads ignore their `updated_at` and keyset (`or`) filters,
  //                 so every page starts again at the oldest row.
  //   "lastfirst" - every read of more than one row answers the table's last
  //                 row first, in place of its own last one.
  //   "emptygroups" - every read by id (id=in.(...)) of more than one id
  //                 answers an empty page, as a stray cached answer would.
  //   "refusealone" - every read by id of one id is refused with the status
  //                 and code of `rowsJson` ({"status": 400, "code": "22P02"});
  //                 with no code, a proxy's bare page; with an "id", only the
  //                 read of that one id is refused.
  // An empty mode ends it.
  void setHostile(const std::string& table, const std::string& mode,
                  const std::string& rowsJson = "[]");

  // ---- inspection
  std::vector<BackendRequest> requests() const;
  // Runs SQL as the superuser (no row security) and answers each row as JSON text
  // of its first column.
  std::vector<std::string> query(const std::string& sql) const;

 private:
  struct Session;
  struct Flow;
  class Pool;

  void handleAuth(const httplib::Request& req, httplib::Response& res);
  void handleRest(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req, int status);
  IssuedSession issueLocked(const std::string& userId);
  std::string ensureUserLocked(const std::string& email);
  std::string sessionJsonLocked(const IssuedSession& issued);
  Session* accessSessionLocked(const std::string& token, bool* expired);

  PgHarness& postgres_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<OutboxMail> outbox_;
  std::map<std::string, std::string> usersByEmail_;  // email -> id
  std::map<std::string, std::string> emailsById_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::map<std::string, Flow> flows_;  // by email: the latest e-mail request
  std::vector<BackendRequest> requests_;
  std::chrono::seconds accessLifetime_{3600};
  bool otpRateLimited_ = false;
  int failCount_ = 0;
  int failStatus_ = 503;
  int dropCount_ = 0;
  int holdCount_ = 0;
  std::size_t heldArrived_ = 0;
  bool heldReleased_ = false;
  bool stopping_ = false;
  std::chrono::milliseconds clockOffset_{0};
  std::map<std::string, int> revokeAfter_;
  int rowCap_ = 0;
  struct Hostile {
    std::string mode;
    std::string rowsJson;
  };
  std::map<std::string, Hostile> hostile_;  // by table
  std::int64_t hostileServed_ = 0;
  std::int64_t hostileEpochMs_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          (std::chrono::system_clock::now() - std::chrono::hours(24)).time_since_epoch())
          .count();
  bool hostileAnswer(const httplib::Request& req, httplib::Response& res, const std::string& table,
                     const std::string& userId);
};

}  // namespace quorvo::fakes
