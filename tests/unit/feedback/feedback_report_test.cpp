/*
 * Tests the feedback report: filtering log text down to diagnostic records, reading a bounded tail
 * of the log, gathering metadata from probes, and sending the whole report. The sending tests
 * build FeedbackServices whose readLogs returns the fixture's log string. Their send posts through
 * a ProxyClient on a real curl transport to a ProxyFake. The test then reads the body and headers
 * the fake received, and scripted fake answers drive status mapping, timeout and cancellation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/feedback/feedback_report.h"
#include "core/llm/access/proxy_client.h"
#include "core/llm/http/curl_transport.h"
#include "fakes/proxy_fake.h"
#include "unit/llm/llm_access_support.h"

namespace quorvo::feedback {
namespace {

using nlohmann::json;

const std::string kOp = "6f1c2a9e-3b4d-4c5e-8f60-718293a4b5c6";
// A version 1 phase record. kDiag puts the diagnostic marker in front of it, and kLogged adds the
// bracketed prefix of a logger line.
const std::string kRecord = R"({"version":1,"kind":"phase","operationId":")" + kOp +
                            R"(","path":"llm_check","phase":"model_call"})";
const std::string kDiag = "QUORVO_DIAG_V1 " + kRecord;
const std::string kLogged = "[2026-12-14][00:00:01][app_lib::llm][INFO] " + kDiag;

// filterDiagLogs keeps only marker lines whose JSON is an accepted record, re-serializes them and
// joins them with a line feed. omitted is true when there are no logs or any line was dropped;
// dropping an unknown member does not count.
TEST(FilterDiagLogs, KeepsOnlyRebuiltDiagnosticLines) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> logs;
    bool omitted;
    std::size_t lines;
  };
  // Cuts the closing brace off the record and appends a prompt member, so the record carries one
  // extra member.
  const std::string extraMember =
      "QUORVO_DIAG_V1 " + kRecord.substr(0, kRecord.size() - 1) + R"(,"prompt":"learner text"})";
  // CR LF input comes back joined by plain line feeds. A wrong version or broken JSON is treated
  // like a missing line.
  const std::vector<Case> cases = {
      {"empty log", "", std::nullopt, true, 0},
      {"only blank lines", "\n  \n\t\n", std::nullopt, true, 0},
      {"one logged record", kLogged, kDiag, false, 1},
      {"CR LF separators", kLogged + "\r\n" + kLogged + "\r\n", kDiag + "\n" + kDiag, false, 2},
      {"an ordinary line", "[x][y][app][INFO] started\n" + kLogged, kDiag, true, 1},
      {"unknown member dropped", extraMember, kDiag, false, 1},
      {"rejected record", R"(QUORVO_DIAG_V1 {"version":2})", std::nullopt, true, 0},
      {"not JSON", "QUORVO_DIAG_V1 {oops", std::nullopt, true, 0},
      {"no diagnostic line at all", "a\nb", std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    auto got = filterDiagLogs(c.text);
    EXPECT_EQ(got.logs, c.logs) << c.name;
    EXPECT_EQ(got.omitted, c.omitted) << c.name;
    EXPECT_EQ(got.lines, c.lines) << c.name;
    EXPECT_FALSE(got.unreadable) << c.name;
  }
}

TEST(FilterDiagLogs, AnOverlongLogKeepsTheNewestWholeLines) {
  std::string text;
  while (text.size() <= kMaxLogBytes + 5000) text += kLogged + "\n";
  auto got = filterDiagLogs(text);
  ASSERT_TRUE(got.logs);
  EXPECT_TRUE(got.omitted);
  EXPECT_LE(got.logs->size(), kMaxLogBytes);
  EXPECT_EQ(got.logs->substr(0, kDiag.size()), kDiag) << "starts at a whole line";
  // The kept text has no trailing line feed, so the line count is the line feeds plus one.
  EXPECT_EQ(got.lines,
            static_cast<std::size_t>(std::count(got.logs->begin(), got.logs->end(), '\n') + 1));
  // Kept lines alone past the limit: the oldest go.
  std::string many;
  while (many.size() <= kMaxLogBytes + 1000) many += kDiag + "\n";
  // Under the raw limit but each line grows nothing: cut only by the raw cap.
  auto capped = filterDiagLogs(many);
  // Plain diagnostic lines shrink nothing when filtered, so here only the byte cap cuts, and it
  // drops the oldest lines.
  EXPECT_TRUE(capped.omitted);
  EXPECT_LE(capped.logs->size(), kMaxLogBytes);
}

// The tail is the last kMaxLogBytes bytes, trimmed to start after its first line feed if it has
// one. For withLine, the total is kMaxLogBytes + 14 bytes. Cutting 14 bytes leaves three w's and a
// line feed in front of the z's, so only the z's remain.
TEST(ReadLogsTail, CutsAtALineAndReplacesATornCharacter) {
  EXPECT_EQ(readLogsTail([] { return std::string("short\nlog"); }), "short\nlog");
  // "é" is two bytes: a cut through it leaves its second byte, which becomes U+FFFD.
  std::string text = "old line\n";
  std::string body(kMaxLogBytes - 1, 'x');
  text += "\xC3\xA9" + body;  // the cut falls after the é's first byte
  EXPECT_EQ(readLogsTail([&] { return text; }), "\xEF\xBF\xBD" + body) << "no line feed: all of it";
  std::string withLine =
      std::string(10, 'y') + "\n" + std::string(5, 'w') + "\n" + std::string(kMaxLogBytes - 3, 'z');
  EXPECT_EQ(readLogsTail([&] { return withLine; }), std::string(kMaxLogBytes - 3, 'z'));
  // With attaching off, the reader is not used: no logs and nothing counted as omitted.
  EXPECT_EQ(collectFeedbackLogs(false, [] { return kLogged; }),
            (FeedbackLogs{std::nullopt, false}));
  // A reader that throws becomes unreadable logs with no lines, marked as omitted.
  EXPECT_EQ(collectFeedbackLogs(true, []() -> std::string { throw std::runtime_error("gone"); }),
            (FeedbackLogs{.logs = std::nullopt, .omitted = true, .lines = 0, .unreadable = true}));
}

// The metadata members come out in a fixed order. A probe that throws, here osVersion, leaves its
// member out instead of failing the whole object, and the millisecond time point prints as a UTC
// timestamp with milliseconds.
TEST(FeedbackMetadata, MembersInOrderAndAFailingProbeLeftOut) {
  MetadataProbes probes;
  probes.now = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  };
  probes.appVersion = [] { return std::string("0.7.1"); };
  probes.os = [] { return std::string("linux"); };
  probes.osVersion = []() -> std::string { throw std::runtime_error("no os-release"); };
  probes.deviceModel = [] { return std::string("x86_64"); };
  probes.locale = [] { return std::string("ru"); };
  probes.activeModel = [] { return std::string("google/gemini-2.5-flash-lite"); };
  EXPECT_EQ(
      collectFeedbackMetadata(probes).dump(),
      R"({"timestamp":"2023-11-14T22:13:20.123Z","appVersion":"0.7.1","os":"linux",)"
      R"("deviceModel":"x86_64","locale":"ru","activeModel":"google/gemini-2.5-flash-lite"})");

  auto dir = std::filesystem::temp_directory_path() / "quorvo-os-release-test";
  std::filesystem::create_directories(dir);
  // osReleaseVersion returns VERSION_ID with its quotes removed, and throws when the file has no
  // such key.
  std::ofstream(dir / "os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  EXPECT_EQ(osReleaseVersion(dir / "os-release"), "12");
  std::ofstream(dir / "none") << "NAME=x\n";
  EXPECT_THROW(osReleaseVersion(dir / "none"), std::runtime_error);
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(machineName().empty());
}

class FeedbackSendTest : public ::testing::Test {
 protected:
  // Each call builds a new client from the current session, so replacing session later in a test
  // takes effect. send re-parses the ordered payload because sendFeedback takes plain json.
  FeedbackServices services(std::chrono::milliseconds timeout = kRequestTimeout) {
    auto client =
        std::make_shared<llm::ProxyClient>(llm::makeCurlHttpTransport(), session, proxy.origin());
    FeedbackServices s;
    s.readLogs = [this] { return log; };
    s.probes.appVersion = [] { return std::string("0.7.1"); };
    s.probes.os = [] { return std::string("linux"); };
    s.send = [client](const nlohmann::ordered_json& payload, const CancellationTokenPtr& token) {
      client->sendFeedback(json::parse(payload.dump()), token);
    };
    s.timeout = timeout;
    return s;
  }
  json sentBody() {
    auto sent = proxy.requestsTo(fakes::ProxyFake::kFeedback);
    // Body of the newest feedback request, or null json if none arrived.
    return sent.empty() ? json() : json::parse(sent.back().body);
  }

  fakes::ProxyFake proxy;
  // Uses the fake proxy's token, so proxy must be declared above it.
  std::shared_ptr<llm::testing::FakeSession> session =
      std::make_shared<llm::testing::FakeSession>(true, "user-1", proxy.accessToken());
  // One ordinary line and one diagnostic line: attaching logs keeps 1 line and sets omitted.
  std::string log = "[a][b][app][INFO] started\n" + kLogged + "\n";
};

TEST_F(FeedbackSendTest, SendsTheTrimmedMessageWithLogsAndMetadata) {
  // The fields are message, email and attach-logs; message and email are sent trimmed.
  auto answer =
      sendFeedbackReport({"  it broke \n", "  me@example.com ", true}, services(), nullptr);
  EXPECT_EQ(answer.status, FeedbackStatus::Sent);
  EXPECT_TRUE(answer.omitted) << "the ordinary line was left out";
  EXPECT_EQ(
      toJson(answer),
      json({{"status", "sent"}, {"omitted", true}, {"logLines", 1}, {"logsUnreadable", false}}));
  auto body = sentBody();
  EXPECT_EQ(body["message"], "it broke");
  EXPECT_EQ(body["email"], "me@example.com");
  EXPECT_EQ(body["logs"], kDiag);
  EXPECT_EQ(body["metadata"]["os"], "linux");
  // The request carries the session's token as a bearer authorization header.
  EXPECT_EQ(proxy.requestsTo(fakes::ProxyFake::kFeedback).back().headers["authorization"],
            "Bearer " + proxy.accessToken());
}

TEST_F(FeedbackSendTest, AttachOffAndBlankEmailSendNeither) {
  // An email of only spaces counts as none, and with attaching off no logs member is sent.
  auto answer = sendFeedbackReport({"hello", "   ", false}, services(), nullptr);
  EXPECT_EQ(answer.status, FeedbackStatus::Sent);
  EXPECT_FALSE(answer.omitted);
  auto body = sentBody();
  EXPECT_FALSE(body.contains("logs"));
  EXPECT_FALSE(body.contains("email"));
}

TEST_F(FeedbackSendTest, AnUnreadableLogIsSentWithoutLogsAndSaysSo) {
  auto s = services();
  s.readLogs = []() -> std::string { throw std::runtime_error("Permission denied"); };
  auto answer = sendFeedbackReport({"hello", "", true}, s, nullptr);
  EXPECT_EQ(answer.status, FeedbackStatus::Sent);
  EXPECT_TRUE(answer.omitted);
  EXPECT_TRUE(answer.logsUnreadable);
  EXPECT_EQ(answer.logLines, 0u);
  EXPECT_FALSE(sentBody().contains("logs"));
}

TEST_F(FeedbackSendTest, MessageSizeIsCheckedBeforeAnythingIsSent) {
  // The size check and the empty-message check both answer before any request, as the empty
  // request list shows.
  EXPECT_EQ(
      sendFeedbackReport({std::string(kMaxMessageBytes + 1, 'a'), "", true}, services(), nullptr)
          .status,
      FeedbackStatus::TooLarge);
  EXPECT_EQ(sendFeedbackReport({"   ", "", true}, services(), nullptr).status,
            FeedbackStatus::Failed);
  EXPECT_TRUE(proxy.requestsTo(fakes::ProxyFake::kFeedback).empty());
  // Two-byte characters: 8,192 of them are exactly the limit.
  std::string atLimit;
  // 8192 two-byte characters make 16,384 bytes, which is accepted.
  for (int i = 0; i < 8192; ++i) atLimit += "\xD0\xB6";
  EXPECT_EQ(sendFeedbackReport({atLimit, "", false}, services(), nullptr).status,
            FeedbackStatus::Sent);
}

TEST_F(FeedbackSendTest, ProxyFailuresBecomeTheirAnswers) {
  struct Case {
    int status;
    FeedbackStatus expected;
  };
  // Proxy status to answer: 413 is TooLarge, 429 is RateLimited, 401 and 403 are NoSession, 500 is
  // Failed.
  for (auto c : {Case{413, FeedbackStatus::TooLarge}, Case{429, FeedbackStatus::RateLimited},
                 Case{401, FeedbackStatus::NoSession}, Case{403, FeedbackStatus::NoSession},
                 Case{500, FeedbackStatus::Failed}}) {
    proxy.enqueue(fakes::ProxyFake::kFeedback, fakes::ScriptedAnswer{c.status, {}, "{}"});
    auto answer = sendFeedbackReport({"hi", "", true}, services(), nullptr);
    EXPECT_EQ(answer.status, c.expected) << c.status;
    EXPECT_TRUE(answer.omitted) << "known once the logs were collected";
  }
  // A signed-out session is answered with NoSession.
  session = std::make_shared<llm::testing::FakeSession>(false, std::nullopt, std::nullopt);
  EXPECT_EQ(sendFeedbackReport({"hi", "", true}, services(), nullptr).status,
            FeedbackStatus::NoSession);
}

TEST_F(FeedbackSendTest, AHangingProxyTimesOut) {
  fakes::ScriptedAnswer hang{200, {}, "{}"};
  // The fake keeps this request open until release, so only the 300 ms timeout can end the send.
  hang.holdUntilReleased = true;
  proxy.enqueue(fakes::ProxyFake::kFeedback, hang);
  EXPECT_EQ(sendFeedbackReport({"hi", "", true}, services(std::chrono::milliseconds(300)), nullptr)
                .status,
            FeedbackStatus::Timeout);
  proxy.release();
}

TEST_F(FeedbackSendTest, CloseWhileSendingCancels) {
  fakes::ScriptedAnswer hang{200, {}, "{}"};
  hang.holdUntilReleased = true;
  proxy.enqueue(fakes::ProxyFake::kFeedback, hang);
  auto token = CancellationToken::create();
  // The closer waits until the request has reached the fake, so cancelling happens mid-send rather
  // than before it.
  std::thread closer([&] {
    proxy.waitForRequests(1);
    token->cancel(kReasonCancelled);
  });
  EXPECT_EQ(sendFeedbackReport({"hi", "", true}, services(), token).status,
            FeedbackStatus::Cancelled);
  closer.join();
  proxy.release();
}

}  // namespace
}  // namespace quorvo::feedback
