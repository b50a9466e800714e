/*
 * Checks that the REST sync remote speaks the expected wire format and fails in the expected ways.
 * A recording transport captures every request the remote builds, so tests can compare its method,
 * URL, headers, body and response-size cap. The same transport returns a canned answer or throws a
 * connection error to drive the error paths. The tests cover query encoding, upsert requests,
 * refusal without a session token, how error answers become SyncFailure fields, oversized pages,
 * per-request body caps and deeply nested members. The last test uses the curl transport against a
 * loopback server to show that silent or flooding backends end in bounded time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/llm/http/curl_transport.h"
#include "core/sync/rest_sync_remote.h"
#include "fakes/loopback_server.h"
#include "unit/tray/log_capture.h"

namespace quorvo::sync {
namespace {

using nlohmann::json;

// Stands in for the HTTP layer. It appends each request to `sent` before choosing an outcome, so a
// request that ends in a connection error is still recorded.
class RecordingTransport : public llm::HttpTransport {
 public:
  llm::HttpResponse send(const llm::HttpRequest& request, const CancellationTokenPtr&) override {
    sent.push_back(request);
    // The throw comes after recording, so a test can see that the attempt was made and that the
    // exception leaves the remote as its own type.
    if (fail) throw llm::HttpConnectionError("Couldn't connect to server");
    return answer;
  }
  std::vector<llm::HttpRequest> sent;
  // By default every call gets a 200 with an empty JSON array, which is a valid empty page for any
  // select.
  llm::HttpResponse answer{200, {}, "[]"};
  bool fail = false;
};

std::string header(const llm::HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

TEST(RestSyncRemote, RequestsSpeakTheRestWire) {
  auto transport = std::make_shared<RecordingTransport>();
  // The base URL has a trailing slash here and none in the other tests; the expected URLs still
  // show one slash before rest/v1.
  RestSyncRemote remote(transport, "http://127.0.0.1:5/", "pub-key", "session-token");
  struct Case {
    SelectQuery query;
    std::string url;
  };
  // Each case pairs a query (table, filters, order, optional limit) with the exact URL expected.
  // The query string starts with select=*, then the filters in order, then order and limit.
  // Reserved characters are percent-encoded, for example ':' as %3A, ',' as %2C, '(' as %28, '"'
  // as %22 and '+' as %2B. An empty order or an absent limit leaves that parameter out.
  const std::vector<Case> cases = {
      {{"corrections",
        {{"updated_at", "gt.1970-01-01T00:00:00.000Z"}},
        "updated_at.asc,id.asc",
        200},
       "http://127.0.0.1:5/rest/v1/corrections?select=*&updated_at=gt.1970-01-01T00%3A00%3A00.000Z"
       "&order=updated_at.asc%2Cid.asc&limit=200"},
      {{"language_profiles", {{"lang_code", "in.(\"de\",\"fr\")"}}, "created_at.asc,id.asc", {}},
       "http://127.0.0.1:5/rest/v1/"
       "language_profiles?select=*&lang_code=in.%28%22de%22%2C%22fr%22%29"
       "&order=created_at.asc%2Cid.asc"},
      {{"exercise_reviews",
        {{"or",
          "(updated_at.gt.\"2026-01-01T00:00:00.5+00:00\",and(updated_at.eq.\"2026-01-01T00:"
          "00:00.5+00:00\",id.gt.\"b\"))"}},
        "",
        2},
       "http://127.0.0.1:5/rest/v1/exercise_reviews?select=*&or=%28updated_at.gt.%222026-01-01T00%"
       "3A00%3A00.5%2B00%3A00%22%2Cand%28updated_at.eq.%222026-01-01T00%3A00%3A00.5%2B00%3A00%22%2"
       "Cid.gt.%22b%22%29%29&limit=2"},
      {{"exercise_progress", {{"material_id", "eq.m1"}}, "", {}},
       "http://127.0.0.1:5/rest/v1/exercise_progress?select=*&material_id=eq.m1"},
  };
  // Every select must be a GET with no body that carries both the public key and the bearer token.
  for (const auto& c : cases) {
    remote.select(c.query);
    const auto& r = transport->sent.back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(header(r, "apikey"), "pub-key");
    EXPECT_EQ(header(r, "Authorization"), "Bearer session-token");
    EXPECT_EQ(r.body, "");
  }

  // The answer names only the id, and upsert is expected to return that parsed answer, not the
  // rows it sent.
  transport->answer.body = R"([{"id":"a"}])";
  const json rows = json::array({json{{"id", "a"}, {"text", "x"}}});
  EXPECT_EQ(remote.upsert("correction_suggestions", rows), json::array({json{{"id", "a"}}}));
  const auto& post = transport->sent.back();
  EXPECT_EQ(post.method, "POST");
  // An upsert goes to the table with on_conflict=id and asks the server to merge duplicates and
  // return what it stored. The body is the rows as sent.
  EXPECT_EQ(post.url, "http://127.0.0.1:5/rest/v1/correction_suggestions?on_conflict=id");
  EXPECT_EQ(header(post, "Prefer"), "return=representation,resolution=merge-duplicates");
  EXPECT_EQ(header(post, "Content-Type"), "application/json");
  EXPECT_EQ(header(post, "Authorization"), "Bearer session-token");
  EXPECT_EQ(json::parse(post.body), rows);

  // An empty array must short-circuit: upsert returns an empty array and the transport sees no new
  // request.
  const auto count = transport->sent.size();
  EXPECT_EQ(remote.upsert("corrections", json::array()), json::array());
  EXPECT_EQ(transport->sent.size(), count);
}

TEST(RestSyncRemote, WithoutTheSessionTokenNothingIsSent) {
  auto transport = std::make_shared<RecordingTransport>();
  // An empty session token must fail before any request is built, so the transport stays
  // untouched.
  RestSyncRemote remote(transport, "http://127.0.0.1:5", "pub-key", "");
  try {
    remote.select({"corrections", {}, "", {}});
    FAIL() << "no failure";
  } catch (const SyncFailure& e) {
    EXPECT_STREQ(e.what(), "Not authenticated");
  }
  EXPECT_TRUE(transport->sent.empty());
}

TEST(RestSyncRemote, ErrorAnswersBecomeFailures) {
  auto transport = std::make_shared<RecordingTransport>();
  RestSyncRemote remote(transport, "http://127.0.0.1:5", "pub-key", "t");
  struct Case {
    long status;
    std::string body;
    std::string message;
    json code;
    std::string details;
    std::string hint;
  };
  // A JSON error body fills message, code, details and hint, and a JSON null in details or hint
  // reads as an empty string. A body that is not JSON falls back to the message "HTTP <status>"
  // with a null code. The status is carried in every case.
  const std::vector<Case> cases = {
      {400,
       R"({"code":"PGRST204","message":"Could not find the 'kind' column","details":null,"hint":null})",
       "Could not find the 'kind' column", "PGRST204", "", ""},
      {409, R"j({"code":"23505","message":"duplicate key","details":"Key (id)=(x)","hint":"h"})j",
       "duplicate key", "23505", "Key (id)=(x)", "h"},
      {401, R"({"code":"PGRST301","message":"JWT expired","details":null,"hint":null})",
       "JWT expired", "PGRST301", "", ""},
      {502, "<html>Bad gateway</html>", "HTTP 502", nullptr, "", ""},
  };
  for (const auto& c : cases) {
    transport->answer = {c.status, {}, c.body};
    try {
      remote.select({"corrections", {}, "", {}});
      FAIL() << c.status;
    } catch (const SyncFailure& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.details(), c.details);
      EXPECT_EQ(e.hint(), c.hint);
    }
  }
  // A 200 whose body is not JSON must also become a SyncFailure. A connection error from the
  // transport passes through unwrapped, as HttpConnectionError.
  transport->answer = {200, {}, "{not json"};
  EXPECT_THROW(remote.select({"corrections", {}, "", {}}), SyncFailure);
  transport->fail = true;
  EXPECT_THROW(remote.select({"corrections", {}, "", {}}), llm::HttpConnectionError);
}

// Three rows fit a limit of 3. The same three rows against a limit of 2 must reject the whole page
// rather than cut it short, and classify as a server error.
TEST(RestSyncRemote, APageLargerThanAskedIsRefusedWhole) {
  auto transport = std::make_shared<RecordingTransport>();
  RestSyncRemote remote(transport, "http://127.0.0.1:5", "pub-key", "t");
  json rows = json::array();
  for (int i = 0; i < 3; ++i) rows.push_back({{"id", std::to_string(i)}});
  transport->answer = {200, {}, rows.dump()};
  EXPECT_EQ(remote.select({"corrections", {}, "", 3}).size(), 3u);
  try {
    remote.select({"corrections", {}, "", 2});
    FAIL() << "a page of 3 rows for a limit of 2 was taken";
  } catch (const SyncFailure& e) {
    EXPECT_EQ(classifySyncError(std::current_exception()).kind, "server");
  }
}

// A build with the tests lets the end-to-end tests shorten the back-end's
// times (a release build does not: quorvo_release_limits_tests).
TEST(BackendLimits, TheTestBuildHonoursTheTestTimeOut) {
  using namespace std::chrono_literals;
  ::setenv("QUORVO_E2E_BACKEND_TIMEOUT_MS", "50", 1);
  // Reads the limits while the variable is set, then unsets it at once so later tests see the
  // defaults. With 50, the total, stall and connect time-outs all become 50 ms.
  const auto limits = net::backendLimitsFromEnvironment();
  ::unsetenv("QUORVO_E2E_BACKEND_TIMEOUT_MS");
  EXPECT_EQ(limits.total, 50ms);
  EXPECT_EQ(limits.stall, 50ms);
  EXPECT_EQ(limits.connect, 50ms);
}

// An answer may take what the rows it can hold need: a page of 200 rows a few
// MiB, a read by ids its own share of the general cap, an upsert's answer what
// the rows it sent need.
TEST(RestSyncRemote, AnAnswerIsBoundedByTheRowsItCanHold) {
  auto transport = std::make_shared<RecordingTransport>();
  // Default-constructed limits are the reference values this test expects a remote built without
  // explicit limits to use.
  const net::BackendLimits limits;
  RestSyncRemote remote(transport, "http://127.0.0.1:5", "pub-key", "t");
  struct Case {
    SelectQuery query;
    std::size_t bytes;
  };
  // A page of 200 gets bodyLimitForRows(200). A limit of 1 gets rowSlack plus one maxRowBytes. A
  // read with no limit, here by ids, gets the general maxBody.
  const std::vector<Case> cases = {
      {{"corrections", {}, "updated_at.asc,id.asc", 200}, limits.bodyLimitForRows(200)},
      {{"corrections", {}, "", 1}, limits.rowSlack + limits.maxRowBytes},
      {{"corrections", {{"id", "in.(\"a\")"}}, "", {}}, limits.maxBody},
  };
  for (const auto& c : cases) {
    remote.select(c.query);
    EXPECT_EQ(transport->sent.back().maxResponseBytes, c.bytes) << transport->sent.back().url;
  }
  // Keeps the 200-row cap above 200 full-size rows, so there is room for the slack, but below 8
  // MiB.
  EXPECT_LT(limits.bodyLimitForRows(200), 8u * 1024 * 1024);
  EXPECT_GT(limits.bodyLimitForRows(200), 200 * limits.maxRowBytes);
  transport->answer.body = R"([{"id":"a"},{"id":"b"}])";
  // An upsert of two rows allows an answer of rowSlack plus two maxRowBytes. The next upsert sends
  // one row while the answer still holds two, and must fail.
  remote.upsert("corrections", json::array({json{{"id", "a"}}, json{{"id", "b"}}}));
  EXPECT_EQ(transport->sent.back().maxResponseBytes, limits.rowSlack + 2 * limits.maxRowBytes);
  // An upsert answers the rows it stored, one for each row sent, and no more.
  EXPECT_THROW(remote.upsert("corrections", json::array({json{{"id", "a"}}})), SyncFailure);
}

// A member nested deeper than any row's column (150,000 levels here, a few
// hundred KB) is left out of its row while the page is read, and said so; the
// row and the page go on.
TEST(RestSyncRemote, ARowMemberNestedTooDeepIsLeftOutAndLogged) {
  // Captures log records for the warning check. The sink is reset to null at the end of the test.
  auto logs = testing::LogCapture::install();
  auto transport = std::make_shared<RecordingTransport>();
  RestSyncRemote remote(transport, "http://127.0.0.1:5", "pub-key", "t");
  // 150,000 opening brackets followed by as many closing ones. This is valid JSON, built as a
  // string so the test itself never holds a nested json value.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  transport->answer.body = R"([{"id":"a","extra":)" + deep + R"(,"text":"kept"},{"id":"b"}])";
  const json rows = remote.select({"corrections", {}, "", 200});
  // The deep member is dropped, while the rest of its row and the next row come through.
  EXPECT_EQ(rows, json::parse(R"([{"id":"a","text":"kept"},{"id":"b"}])"));
  // The warning must start with the fixed prefix and name both the row id and the dropped member
  // as JSON fields.
  bool logged = false;
  for (const auto& r : logs->records())
    logged = logged || (r.level == logs::Level::Warn &&
                        r.message.find("[sync] pulled row member nested too deep, left out") == 0 &&
                        r.message.find(R"("id":"a")") != std::string::npos &&
                        r.message.find(R"("member":"extra")") != std::string::npos);
  EXPECT_TRUE(logged);
  // An error answer nested as deep is read as one without a body of its own.
  transport->answer = {400, {}, R"({"code":"X","message":)" + deep + "}"};
  // The deeply nested message makes the error body unreadable as a whole, so the failure falls
  // back to "HTTP 400".
  try {
    remote.select({"corrections", {}, "", 200});
    FAIL() << "no failure";
  } catch (const SyncFailure& e) {
    EXPECT_STREQ(e.what(), "HTTP 400");
  }
  logs::installSink(nullptr);
}

// Against a real server on loopback: a backend that accepts the request and
// says nothing, or answers without end, fails the request in bounded time.
TEST(RestSyncRemote, ASilentOrFloodingBackendFailsTheRequestInBoundedTime) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    fakes::ScriptedAnswer answer;
    net::BackendLimits limits;
    std::string kind;
  };
  // Builds limits that differ from the defaults only in total, stall and body cap; connect keeps
  // its default.
  auto limits = [](std::chrono::milliseconds total, std::chrono::milliseconds stall,
                   std::size_t body) {
    net::BackendLimits l;
    l.total = total;
    l.stall = stall;
    l.maxBody = body;
    return l;
  };
  fakes::ScriptedAnswer silent;
  // This answer holds the connection open without replying until release() is called.
  silent.holdUntilReleased = true;
  fakes::ScriptedAnswer huge;
  // A 2 MiB body of spaces inside brackets, far above the 64 KiB cap of the third case.
  huge.body = "[" + std::string(2 * 1024 * 1024, ' ') + "]";
  // Each case makes only one bound short and leaves the others at 60 s. A 400 ms total or a 300 ms
  // stall time-out on a silent server classifies as network. A body over the cap classifies as
  // server.
  const std::vector<Case> cases = {
      {"never answers, whole-request time-out", silent, limits(400ms, 60s, 1 << 20), "network"},
      {"never answers, stall time-out", silent, limits(60s, 300ms, 1 << 20), "network"},
      {"a body above the cap", huge, limits(60s, 60s, 64 * 1024), "server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so a held connection from one case cannot affect the next.
    fakes::LoopbackServer server;
    server.route("GET", "/rest/v1/corrections",
                 [&](const fakes::RecordedRequest&) { return c.answer; });
    server.start();
    // Uses the real curl transport so the limits act on actual sockets. A fresh cancellation token
    // precedes the limits argument.
    RestSyncRemote remote(llm::makeCurlHttpTransport(), server.origin(), "pub-key", "t",
                          CancellationToken::create(), c.limits);
    const auto started = std::chrono::steady_clock::now();
    try {
      remote.select({"corrections", {}, "", 200});
      FAIL() << "the request succeeded";
    } catch (...) {
      EXPECT_EQ(classifySyncError(std::current_exception()).kind, c.kind);
    }
    // Ten seconds is far above each short limit but below the 60 s values left in place, so
    // passing shows that the short limit fired.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Release comes before stop, so a held answer is let go before the server shuts down.
    server.release();
    server.stop();
  }
}

}  // namespace
}  // namespace quorvo::sync
