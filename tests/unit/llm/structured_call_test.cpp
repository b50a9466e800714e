/*
 * Drives runStructuredLlmCall end to end against ChatServiceFake, which records each request and
 * replays scripted answers. FakeTiming stands in for the clock and for sleeps, so back-off waits
 * are recorded rather than slept and durations come only from those waits. Each test builds a
 * request through the fixture, runs it, and then checks three things: the outcome variant
 * (success, call error or validation error), what the fake received, and the diagnostic records
 * captured by ScopedLogCapture. Records come in the order start, attempt, phase, terminal, and
 * recordSummary flattens them to strings for comparison. A few tests pass their own HttpTransport
 * through the environment to see each request, or to fire the cancellation token in the middle of
 * a call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/llm/call/model_client.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/http/curl_transport.h"
#include "fakes/chat_service_fake.h"
#include "llm_test_support.h"

namespace quorvo::llm {
namespace {

using fakes::ChatServiceFake;
using fakes::ScriptedAnswer;
using testing::FakeTiming;
using testing::ScopedLogCapture;

// A minimal answer that passes testing::validateVerdict; tests use it wherever only the call's
// control flow matters.
const char* const kValid = R"({"verdict":"correct"})";

// Each test gets a fresh fake service, fake clock and log capture. request() points the model at
// that service, so whatever is enqueued before run() is exactly what the call receives, in queue
// order.
class StructuredCallTest : public ::testing::Test {
 protected:
  // Builds an Explain-mode request with a schema and a validator; tests then override single
  // fields to reach one branch.
  LlmCallRequest request() {
    LlmCallRequest r;
    // The model handle holds the model name, the fake's base URL, the credential and the
    // transport. Clearing the credential is enough to end the call with an auth error before
    // anything is sent.
    r.model = {"test/model", service.baseUrl(), "sk-test", LlmTransport::Direct};
    r.mode = LlmMode::Explain;
    r.systemPrompt = "You judge answers.";
    r.userPrompt = "Judge this.";
    r.schema = testing::verdictSchema();
    r.validate = testing::validateVerdict;
    return r;
  }
  // Only timing is set, so waits land in timing->waits; http is left as it is, and requests then
  // reach the fake over its base URL.
  LlmCallEnvironment environment() {
    LlmCallEnvironment env;
    env.timing = timing;
    return env;
  }
  LlmCallOutcome run(const LlmCallRequest& r) { return runStructuredLlmCall(r, environment()); }

  // Flattens each record to kind:phase, adding :status only when present. For example, an attempt
  // record gives attempt:model_call, while a successful terminal gives
  // terminal:complete:succeeded.
  std::vector<std::string> recordSummary() {
    std::vector<std::string> out;
    for (const auto& record : logs.capture->diagRecords()) {
      std::string line =
          record["kind"].get<std::string>() + ":" + record["phase"].get<std::string>();
      if (record.contains("status")) line += ":" + record["status"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }

  ChatServiceFake service;
  // Shared with every environment the fixture builds, so the test reads the same waits and can set
  // onSleep.
  std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
  ScopedLogCapture logs;
};

// Checks the wire body member by member in order, and shows that usage comes from the token counts
// rather than from the service's own total.
TEST_F(StructuredCallTest, SendsTheExactBodyAndReadsTheAnswer) {
  // The content carries a member that the verdict shape lacks, and a total of 999 that disagrees
  // with 321 + 45.
  service.enqueue(ChatServiceFake::completion(R"({"verdict":"correct","extra":1})", "stop",
                                              {{"prompt_tokens", 321},
                                               {"completion_tokens", 45},
                                               {"total_tokens", 999},
                                               {"cost", 0.0021}}));
  auto r = request();
  r.maxOutputTokens = 768;
  r.frequencyPenalty = 0.5;
  r.history = {{"user", "earlier question"}, {"assistant", "earlier answer"}};

  auto outcome = run(r);

  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
  const auto& success = std::get<LlmCallSuccess>(outcome);
  // The output is not the content as sent: extra is gone and note appears with an empty string.
  EXPECT_EQ(success.output, (nlohmann::json{{"verdict", "correct"}, {"note", ""}}));
  EXPECT_EQ(success.usage.inputTokens, 321);
  EXPECT_EQ(success.usage.outputTokens, 45);
  // 366 is 321 + 45.
  EXPECT_EQ(success.usage.totalTokens, 366) << "the service's own total is not used";
  ASSERT_TRUE(success.usage.costUsd);
  EXPECT_DOUBLE_EQ(*success.usage.costUsd, 0.0021);

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/chat/completions");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-test");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  // Parsed as ordered_json so member order counts too. The system prompt goes as a list holding
  // one text part, history turns sit between it and the user prompt, and those turns and the user
  // prompt stay plain strings.
  auto expected = nlohmann::ordered_json::parse(R"({
    "model": "test/model",
    "max_tokens": 768,
    "frequency_penalty": 0.5,
    "response_format": {"type": "json_schema",
                        "json_schema": {"schema": null, "strict": true, "name": "response"}},
    "messages": [
      {"role": "system", "content": [{"type": "text", "text": "You judge answers."}]},
      {"role": "user", "content": "earlier question"},
      {"role": "assistant", "content": "earlier answer"},
      {"role": "user", "content": "Judge this."}
    ]})");
  // Set after parsing so the expected schema is exactly what verdictSchema() returns.
  expected["response_format"]["json_schema"]["schema"] = testing::verdictSchema();
  EXPECT_EQ(nlohmann::ordered_json::parse(requests[0].body), expected);
}

// With no options and no history, the optional members are left out of the body entirely. A null
// usage yields zero counts and no cost.
TEST_F(StructuredCallTest, LeavesOutAbsentOptions) {
  service.enqueue(ChatServiceFake::completion(kValid, "stop", nullptr));
  auto outcome = run(request());
  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
  const auto& usage = std::get<LlmCallSuccess>(outcome).usage;
  EXPECT_EQ(usage.inputTokens, 0);
  EXPECT_EQ(usage.totalTokens, 0);
  EXPECT_FALSE(usage.costUsd);
  auto body = service.requestBodies().at(0);
  for (const char* absent : {"max_tokens", "frequency_penalty", "temperature", "seed", "tools"}) {
    EXPECT_FALSE(body.contains(absent)) << absent;
  }
  // Only the system and user messages, since the history is empty.
  EXPECT_EQ(body["messages"].size(), 2u);
}

// A finish reason of length still succeeds here and is copied into the terminal record.
TEST_F(StructuredCallTest, WritesTheRecordsOfASuccessInOrder) {
  // No usage is given, so the fake's default counts of 100, 20 and 120 show up in the terminal
  // record.
  service.enqueue(ChatServiceFake::completion(kValid, "length"));
  run(request());

  EXPECT_EQ(recordSummary(), (std::vector<std::string>{"start:prepare", "attempt:model_call",
                                                       "phase:model_call:succeeded",
                                                       "terminal:complete:succeeded"}));
  auto records = logs.capture->diagRecords();
  // Every record shares the start record's operation id, and the path llm_explain follows from
  // Explain mode.
  const auto operationId = records[0]["operationId"];
  for (const auto& record : records) {
    EXPECT_EQ(record["operationId"], operationId);
    EXPECT_EQ(record["path"], "llm_explain");
  }
  // The first attempt has retry ordinal 0 and a request id of its own, in UUID form.
  EXPECT_EQ(records[1]["retryOrdinal"], 0);
  EXPECT_TRUE(isDiagUuid(records[1]["requestId"].get<std::string>()));
  // Compared as dumped text so that member order and the exact set of members both count.
  // durationMs is 0 because the fake clock only moves on waits.
  EXPECT_EQ(records[3].dump(),
            nlohmann::ordered_json::parse(
                R"({"version":1,"kind":"terminal","operationId":)" + operationId.dump() +
                R"(,"path":"llm_explain","phase":"complete","durationMs":0,"retryOrdinal":0,)"
                R"("status":"succeeded","finishReason":"length",)"
                R"("usage":{"inputTokens":100,"outputTokens":20,"totalTokens":120}})")
                .dump());
  // Lines of the call layer carry its scope before the prefix.
  bool scoped = false;
  // rfind with a start position of 0 is a prefix test: the scope tag must come first, before the
  // diagnostic prefix.
  for (const auto& line : logs.capture->lines()) {
    if (line.message.rfind("[llm] QUORVO_DIAG_V1 {", 0) == 0) scoped = true;
  }
  EXPECT_TRUE(scoped);
}

// A caller's diagnostic context takes the place of the call's own operation: there is no start
// record, and every record takes the caller's id and path.
TEST_F(StructuredCallTest, JoinsTheCallersOperation) {
  service.enqueue(ChatServiceFake::completion(kValid));
  auto r = request();
  r.diagnosticContext =
      DiagnosticContext{"6f1c2a9e-3b4d-4c5e-8f60-718293a4b5c6", "hotkey_correction"};
  run(r);
  auto records = logs.capture->diagRecords();
  ASSERT_EQ(records.size(), 3u) << "no start record of its own";
  EXPECT_EQ(records[0]["kind"], "attempt");
  for (const auto& record : records) {
    EXPECT_EQ(record["operationId"], "6f1c2a9e-3b4d-4c5e-8f60-718293a4b5c6");
    EXPECT_EQ(record["path"], "hotkey_correction");
  }
}

// Check mode caps rawInput at 1000 characters. The 50,000-character system prompt shows that the
// limit is measured on rawInput only.
TEST_F(StructuredCallTest, RefusesTooLongInputWithoutARequest) {
  auto r = request();
  r.mode = LlmMode::Check;
  r.rawInput = std::string(1001, 'a');
  r.systemPrompt = std::string(50'000, 's');
  auto outcome = run(r);
  ASSERT_TRUE(std::holds_alternative<LlmValidationError>(outcome));
  const auto& error = std::get<LlmValidationError>(outcome);
  EXPECT_EQ(error.kind, LlmValidationError::Kind::SizeExceeded);
  EXPECT_EQ(error.actual, 1001u);
  EXPECT_EQ(error.limit, 1000u);
  // The refusal happens before any request is sent, and only a start and a terminal record are
  // written.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(recordSummary(),
            (std::vector<std::string>{"start:prepare", "terminal:complete:input_rejected"}));

  // Reuses r with the long system prompt still set, so the pass here also shows the prompt length
  // is not counted.
  r.rawInput = std::string(1000, 'a');
  service.enqueue(ChatServiceFake::completion(kValid));
  EXPECT_TRUE(std::holds_alternative<LlmCallSuccess>(run(r))) << "the limit itself passes";
}

// Two 429 answers, then a success. The waits double from 2000 to 4000 ms, and since the fake clock
// moves only by waits, the duration is 2000 + 4000 = 6000 ms.
TEST_F(StructuredCallTest, RetriesRateLimitsWithBackoffOnTheFakeClock) {
  service.enqueue(ChatServiceFake::status(429));
  service.enqueue(ChatServiceFake::status(429));
  service.enqueue(ChatServiceFake::completion(kValid));
  auto outcome = run(request());
  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(timing->waits, (std::vector<long long>{2000, 4000}));
  EXPECT_DOUBLE_EQ(std::get<LlmCallSuccess>(outcome).usage.durationMs, 6000);
  EXPECT_EQ(logs.capture->diagRecords().back()["durationMs"], 6000);
}

TEST_F(StructuredCallTest, RetryAfterHeadersShapeTheWait) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    long long wait;
  };
  // retry-after-ms wins when both headers are present, and retry-after in seconds is multiplied by
  // 1000. A value past the cap, or a date already past, falls back to the first back-off of 2000
  // ms.
  const std::vector<Case> cases = {
      {{{"retry-after-ms", "1500"}}, 1500},
      {{{"retry-after", "3"}}, 3000},
      {{{"retry-after", "120"}}, 2000},  // 120 s is past the cap: the back-off wins
      {{{"retry-after-ms", "250"}, {"retry-after", "9"}}, 250},
      {{{"retry-after", "Sun, 15 Jun 2025 15:06:00 GMT"}}, 2000},  // in the past
  };
  for (const auto& c : cases) {
    // Waits pile up across runs, so clearing them keeps each case's check to its own single wait.
    timing->waits.clear();
    // One 429 with the case's headers, then a success, so exactly one wait is recorded.
    service.enqueue(ChatServiceFake::status(429, c.headers));
    service.enqueue(ChatServiceFake::completion(kValid));
    auto outcome = run(request());
    ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
    EXPECT_EQ(timing->waits, (std::vector<long long>{c.wait})) << c.headers[0].second;
  }
}

// retryDelay takes the headers, the current back-off and the current time, and measures an HTTP
// date from that time. A date five seconds ahead gives 5000 ms; one an hour ahead is past the cap,
// so the 2000 ms back-off is used.
TEST(RetryDelay, HonoursAnHttpDateUnderTheCap) {
  auto now = std::chrono::system_clock::from_time_t(1'750'000'000);  // 2025-06-15 15:06:40 UTC
  EXPECT_EQ(
      retryDelay({{"retry-after", "Sun, 15 Jun 2025 15:06:45 GMT"}}, std::chrono::seconds(2), now),
      std::chrono::milliseconds(5000));
  EXPECT_EQ(
      retryDelay({{"retry-after", "Sun, 15 Jun 2025 16:06:45 GMT"}}, std::chrono::seconds(2), now),
      std::chrono::milliseconds(2000));
  // A negative retry-after-ms is not taken, so the 4000 ms back-off stands.
  EXPECT_EQ(retryDelay({{"retry-after-ms", "-5"}}, std::chrono::seconds(4), now),
            std::chrono::milliseconds(4000));
  // Together with the 120 s case, this shows that a header wait is used when it is within the cap
  // or no longer than the back-off; otherwise the back-off is used.
  EXPECT_EQ(retryDelay({{"retry-after-ms", "70000"}}, std::chrono::seconds(80), now),
            std::chrono::milliseconds(70000))
      << "a value under the back-off is used even past the cap";
}

// Each case runs against its own fake and log capture. It checks the error kind, the status code,
// how many sends were made, the recorded waits, and the failure fields on the last two records.
TEST_F(StructuredCallTest, ClassifiesTransportFailures) {
  struct Case {
    std::string name;
    std::vector<ScriptedAnswer> answers;
    LlmErrorKind kind;
    std::optional<int> status;
    std::size_t sends;
    std::vector<long long> waits;
    std::string category;
  };
  // A valid answer whose connection is dropped, so its payload never arrives.
  ScriptedAnswer dropped = ChatServiceFake::completion(kValid);
  dropped.dropConnection = true;
  // Of these statuses only 503 is retried. Three 503s use all three sends with waits of 2000 and
  // 4000 ms, while a 400 after a 503 stops at once. A 200 whose body carries an error member, is
  // not JSON, or nests too deeply counts as unknown with status 200.
  const std::vector<Case> cases = {
      {"401", {ChatServiceFake::status(401)}, LlmErrorKind::AuthError, 401, 1, {}, "auth"},
      {"402", {ChatServiceFake::status(402)}, LlmErrorKind::Unknown, 402, 1, {}, "unknown"},
      {"three 503",
       {ChatServiceFake::status(503), ChatServiceFake::status(503), ChatServiceFake::status(503)},
       LlmErrorKind::ServerError,
       503,
       3,
       {2000, 4000},
       "server"},
      {"503 then 400",
       {ChatServiceFake::status(503), ChatServiceFake::status(400)},
       LlmErrorKind::Unknown,
       400,
       2,
       {2000},
       "unknown"},
      {"dropped connection", {dropped}, LlmErrorKind::Network, std::nullopt, 1, {}, "network"},
      {"error member in an OK answer",
       {ScriptedAnswer{200, {}, R"({"error":{"message":"upstream failed","code":502}})"}},
       LlmErrorKind::Unknown,
       200,
       1,
       {},
       "unknown"},
      {"no JSON in an OK answer",
       {ScriptedAnswer{200, {}, "<html>gateway</html>", "text/html"}},
       LlmErrorKind::Unknown,
       200,
       1,
       {},
       "unknown"},
      // 150,000 levels in a few hundred KB: refused as it is read, like no JSON.
      {"an OK answer nested too deep",
       {ScriptedAnswer{200,
                       {},
                       R"({"choices":[{"message":{"content":"{}"}}],"usage":)" +
                           std::string(150000, '[') + std::string(150000, ']') + "}"}},
       LlmErrorKind::Unknown,
       200,
       1,
       {},
       "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case, so queued answers and request counts do not carry over from case to
    // case.
    ChatServiceFake fresh;
    ScopedLogCapture caseLogs;
    timing->waits.clear();
    for (const auto& answer : c.answers) fresh.enqueue(answer);
    auto r = request();
    r.model.baseUrl = fresh.baseUrl();
    auto outcome = run(r);
    ASSERT_TRUE(std::holds_alternative<LlmCallError>(outcome));
    const auto& error = std::get<LlmCallError>(outcome);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.statusCode, c.status);
    EXPECT_EQ(fresh.requests().size(), c.sends);
    EXPECT_EQ(timing->waits, c.waits);
    auto records = caseLogs.capture->diagRecords();
    // Four records in every case however many sends were made: retries after transport failures
    // stay inside one attempt record.
    ASSERT_EQ(records.size(), 4u);
    // The model-call phase and the terminal record both carry the failure. statusCode is left out
    // when no HTTP answer came back.
    for (const auto& record : {records[2], records[3]}) {
      EXPECT_EQ(record["status"], "transport_failed");
      EXPECT_EQ(record["errorCategory"], c.category);
      if (c.status) {
        EXPECT_EQ(record["statusCode"], *c.status);
      } else {
        EXPECT_FALSE(record.contains("statusCode"));
      }
    }
  }
}

// The fake is destroyed before the call, so its base URL reaches nothing. The refused connection
// is a network error and is not retried.
TEST_F(StructuredCallTest, UnreachableServiceIsANetworkFailure) {
  auto r = request();
  {
    ChatServiceFake gone;
    r.model.baseUrl = gone.baseUrl();
  }
  auto outcome = run(r);
  ASSERT_TRUE(std::holds_alternative<LlmCallError>(outcome));
  EXPECT_EQ(std::get<LlmCallError>(outcome).kind, LlmErrorKind::Network);
  EXPECT_TRUE(timing->waits.empty());
}

// A stalled network or service never holds a call beyond its limits: every request carries a
// connect and a total time-out, and passing one is a network failure, not a hang.
TEST_F(StructuredCallTest, EveryRequestHasAConnectAndATotalTimeOut) {
  // Records each request and then fails as if the connection did, so the call ends after one send
  // while the time-outs it set can still be inspected.
  struct Recording : HttpTransport {
    HttpResponse send(const HttpRequest& request, const CancellationTokenPtr&) override {
      sent.push_back(request);
      throw HttpConnectionError("recorded");
    }
    std::vector<HttpRequest> sent;
  };
  auto recording = std::make_shared<Recording>();
  auto env = environment();
  env.http = recording;
  runStructuredLlmCall(request(), env);
  ASSERT_EQ(recording->sent.size(), 1u);
  // The defaults are a 10 s connect time-out and a 180 s total time-out.
  EXPECT_EQ(recording->sent[0].connectTimeout, std::chrono::seconds(10));
  EXPECT_EQ(recording->sent[0].totalTimeout, std::chrono::seconds(180));

  // The second half uses the real fake with an answer held back until release().
  auto held = ChatServiceFake::completion(kValid);
  held.holdUntilReleased = true;
  service.enqueue(held);
  env = environment();
  env.limits.total = std::chrono::milliseconds(300);
  // Held until released: without the total time-out the call would never come back.
  auto outcome = runStructuredLlmCall(request(), env);
  // Released only after the call has returned, so the fake's held handler can finish.
  service.release();
  ASSERT_TRUE(std::holds_alternative<LlmCallError>(outcome));
  EXPECT_EQ(std::get<LlmCallError>(outcome).kind, LlmErrorKind::Network);
  EXPECT_EQ(service.requests().size(), 1u) << "a time-out is not sent again";
}

// An empty credential is caught before sending and is reported as an auth error.
TEST_F(StructuredCallTest, MissingKeyIsAnAuthErrorWithoutARequest) {
  auto r = request();
  r.model.credential.clear();
  auto outcome = run(r);
  ASSERT_TRUE(std::holds_alternative<LlmCallError>(outcome));
  EXPECT_EQ(std::get<LlmCallError>(outcome).kind, LlmErrorKind::AuthError);
  EXPECT_TRUE(service.requests().empty());
}

// A 429, then malformed content, then a valid answer. The transport retry and the repair are
// separate mechanisms, and only the repair starts a second attempt.
TEST_F(StructuredCallTest, RepairsMalformedJsonOnce) {
  service.enqueue(ChatServiceFake::status(429));
  service.enqueue(ChatServiceFake::completion(
      "not json", "stop", {{"prompt_tokens", 900}, {"completion_tokens", 900}}));
  service.enqueue(ChatServiceFake::completion(kValid, "stop",
                                              {{"prompt_tokens", 10}, {"completion_tokens", 5}}));
  auto outcome = run(request());

  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
  const auto& usage = std::get<LlmCallSuccess>(outcome).usage;
  EXPECT_EQ(usage.inputTokens, 10) << "only the successful attempt counts";
  // 10 + 5 = 15; the 900-token malformed answer adds nothing.
  EXPECT_EQ(usage.totalTokens, 15);
  // The 2000 ms is the single back-off after the 429.
  EXPECT_DOUBLE_EQ(usage.durationMs, 2000) << "the duration spans both attempts";
  auto bodies = service.requestBodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The repair appends its instruction to the system prompt after a blank line.
  EXPECT_EQ(bodies[2]["messages"][0]["content"][0]["text"],
            "You judge answers.\n\nReturn one valid JSON object matching the required response "
            "schema.");
  // Three sends but only two attempt records. The 429 retry stays inside the first attempt, whose
  // call phase reads succeeded before validation fails.
  EXPECT_EQ(
      recordSummary(),
      (std::vector<std::string>{"start:prepare", "attempt:model_call", "phase:model_call:succeeded",
                                "phase:validate:schema_failed", "attempt:model_call",
                                "phase:model_call:succeeded", "terminal:complete:succeeded"}));
  auto records = logs.capture->diagRecords();
  // The repair gets a new request id and retry ordinal 1, and the terminal record repeats that
  // ordinal.
  EXPECT_NE(records[1]["requestId"], records[4]["requestId"]);
  EXPECT_EQ(records[4]["retryOrdinal"], 1);
  EXPECT_EQ(records[6]["retryOrdinal"], 1);
  EXPECT_EQ(records[3]["code"], "invalid_model_output");
}

// Content nested deeper than any answer shape is malformed JSON: repaired once
// like any other, never validated or copied.
TEST_F(StructuredCallTest, ContentNestedTooDeepIsMalformedJson) {
  // 150,000 nested brackets inside the content; the second answer is then the valid repair.
  service.enqueue(ChatServiceFake::completion(R"({"verdict":)" + std::string(150000, '[') +
                                              std::string(150000, ']') + "}"));
  service.enqueue(ChatServiceFake::completion(kValid));
  auto outcome = run(request());

  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
  auto bodies = service.requestBodies();
  ASSERT_EQ(bodies.size(), 2u);
  // Gets the same repair instruction as any other malformed JSON.
  EXPECT_EQ(bodies[1]["messages"][0]["content"][0]["text"],
            "You judge answers.\n\nReturn one valid JSON object matching the required response "
            "schema.");
}

// The repair instruction names the failing field only for paths it recognises, and it drops
// numeric indexes: errors, 2, fixed becomes errors.fixed. A path to corrected gets only the
// general sentence.
TEST_F(StructuredCallTest, RepairInstructionNamesOnlyKnownFields) {
  struct Case {
    std::vector<IssuePathSegment> path;
    std::string instruction;
  };
  const std::vector<Case> cases = {
      {{std::string("verdict")},
       "Return a response that satisfies the required response schema. Check the verdict field in "
       "particular."},
      {{std::string("errors"), std::size_t{2}, std::string("fixed")},
       "Return a response that satisfies the required response schema. Check the errors.fixed "
       "field in particular."},
      {{std::string("corrected")},
       "Return a response that satisfies the required response schema."},
  };
  for (const auto& c : cases) {
    ChatServiceFake fresh;
    fresh.enqueue(ChatServiceFake::completion("{}"));
    fresh.enqueue(ChatServiceFake::completion(kValid));
    auto r = request();
    r.model.baseUrl = fresh.baseUrl();
    // Fails the first answer, {}, with the case's path, and passes the second, because only kValid
    // has verdict.
    r.validate = [path = c.path](const nlohmann::json& parsed) {
      if (parsed.contains("verdict")) return testing::validateVerdict(parsed);
      return ValidationResult::failure({ValidationIssue{path, "Required"}});
    };
    ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(run(r)));
    EXPECT_EQ(fresh.requestBodies().at(1)["messages"][0]["content"][0]["text"],
              "You judge answers.\n\n" + c.instruction);
  }
}

// Both answers lack verdict, so the repair fails too. The call ends with a validation error
// carrying the field path, the repair's retry ordinal 1, and ids that tie it to the records.
TEST_F(StructuredCallTest, AFailedRepairAnswersAValidationError) {
  service.enqueue(ChatServiceFake::completion(R"({"note":"x"})"));
  service.enqueue(ChatServiceFake::completion(R"({"note":"y"})"));
  auto outcome = run(request());

  ASSERT_TRUE(std::holds_alternative<LlmValidationError>(outcome));
  const auto& error = std::get<LlmValidationError>(outcome);
  EXPECT_EQ(error.kind, LlmValidationError::Kind::StructuredOutputFailed);
  EXPECT_EQ(error.userMessage, "Could not process the request. Please try again.");
  EXPECT_EQ(error.fieldPath, "verdict");
  EXPECT_EQ(error.retryOrdinal, 1);
  auto records = logs.capture->diagRecords();
  // Eight records: the start record, then attempt, call phase and failed validate phase for each
  // of the two attempts, then the terminal record.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(error.operationId, records[0]["operationId"]);
  EXPECT_EQ(error.requestId, records[4]["requestId"]) << "the repair attempt's request";
  // A schema failure's terminal record has errorCategory, code and fieldPath, but neither usage
  // nor finishReason.
  EXPECT_EQ(records[7].dump(), nlohmann::ordered_json::parse(
                                   R"({"version":1,"kind":"terminal","operationId":)" +
                                   records[0]["operationId"].dump() +
                                   R"(,"path":"llm_explain","phase":"complete","durationMs":0,)"
                                   R"("status":"schema_failed","errorCategory":"schema",)"
                                   R"("code":"invalid_model_output","fieldPath":"verdict"})")
                                   .dump());
  EXPECT_EQ(service.requests().size(), 2u);
}

// Empty content with tool_calls or length, and even valid JSON with tool_calls, each end as an
// unknown call error rather than an exception or a repair.
TEST_F(StructuredCallTest, AnAnswerWithoutOutputIsAnUnknownFailureNotAThrow) {
  for (auto [content, finish] :
       {std::pair{"", "tool_calls"}, std::pair{kValid, "tool_calls"}, std::pair{"", "length"}}) {
    // A fresh capture per case, so back() is always this case's terminal record.
    ScopedLogCapture caseLogs;
    service.enqueue(ChatServiceFake::completion(content, finish));
    LlmCallOutcome outcome;
    ASSERT_NO_THROW(outcome = run(request()));
    ASSERT_TRUE(std::holds_alternative<LlmCallError>(outcome)) << finish;
    EXPECT_EQ(std::get<LlmCallError>(outcome).kind, LlmErrorKind::Unknown);
    auto records = caseLogs.capture->diagRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["kind"], "terminal");
    EXPECT_EQ(records.back()["status"], "transport_failed");
    EXPECT_EQ(records.back()["errorCategory"], "unknown");
  }
}

// content_filter with valid JSON succeeds, and unlike length it is not copied into the record.
TEST_F(StructuredCallTest, ContentFilterWithValidJsonSucceedsWithoutAFinishReasonInTheRecord) {
  service.enqueue(ChatServiceFake::completion(kValid, "content_filter"));
  ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(run(request())));
  auto terminal = logs.capture->diagRecords().back();
  EXPECT_EQ(terminal["status"], "succeeded");
  EXPECT_FALSE(terminal.contains("finishReason"));
}

// The token is cancelled while the fake holds the request. The call writes its records and then
// rethrows OperationAborted with the same reason. The reason decides status and category: the
// time-out reason gives timed_out and timeout, while both cancel reasons give cancelled.
TEST_F(StructuredCallTest, AnAbortDuringTheRequestIsRethrownWithItsReason) {
  struct Case {
    std::string reason;
    std::string status;
    std::string category;
  };
  for (const auto& c : std::vector<Case>{{kReasonCancelled, "cancelled", "cancelled"},
                                         {kReasonNewRequest, "cancelled", "cancelled"},
                                         {kReasonTimeout, "timed_out", "timeout"}}) {
    SCOPED_TRACE(c.reason);
    ChatServiceFake held;
    ScopedLogCapture caseLogs;
    ScriptedAnswer answer = ChatServiceFake::completion(kValid);
    answer.holdUntilReleased = true;
    held.enqueue(answer);
    auto r = request();
    r.model.baseUrl = held.baseUrl();
    r.abortSignal = CancellationToken::create();
    // Waits until the fake has the request, so the cancel lands mid-request rather than before
    // sending.
    std::thread canceller([&] {
      held.waitForRequests(1);
      r.abortSignal->cancel(c.reason);
    });
    try {
      run(r);
      ADD_FAILURE() << "no abort";
    } catch (const OperationAborted& aborted) {
      EXPECT_EQ(aborted.reason(), c.reason);
    }
    canceller.join();
    // Released after the join so the held handler can finish before the next case starts.
    held.release();
    auto records = caseLogs.capture->diagRecords();
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : {records[2], records[3]}) {
      EXPECT_EQ(record["status"], c.status);
      EXPECT_EQ(record["errorCategory"], c.category);
    }
    EXPECT_EQ(records[3]["kind"], "terminal");
  }
}

// onSleep fires the time-out during the back-off after a 503, so the wait ends in an abort and no
// second request is sent.
TEST_F(StructuredCallTest, ATimeOutDuringTheBackoffWaitEndsTheWait) {
  service.enqueue(ChatServiceFake::status(503));
  auto r = request();
  r.abortSignal = CancellationToken::create();
  timing->onSleep = [&](std::chrono::milliseconds) { r.abortSignal->cancel(kReasonTimeout); };
  EXPECT_THROW(run(r), OperationAborted);
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(recordSummary().back(), "terminal:complete:timed_out");
}

// A token that is already cancelled throws before any request is made.
TEST_F(StructuredCallTest, AnAlreadyCancelledTokenSendsNothing) {
  auto r = request();
  r.abortSignal = CancellationToken::create();
  r.abortSignal->cancel(kReasonCancelled);
  EXPECT_THROW(run(r), OperationAborted);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(StructuredCallTest, AnAnswerPastTheSizeCapFailsAtOnceWithoutRetries) {
  struct Case {
    std::string name;
    std::string content;
    bool ok;
  };
  // 1024 bytes under kMaxChatAnswerBytes leaves room for the other members and the completion
  // envelope; doubled, the content is far past the cap.
  const std::string note(kMaxChatAnswerBytes - 1024, 'n');
  // A valid answer just under the cap is read whole; one past it (valid or not)
  // ends the transfer, is neither retried nor repaired, and reads as unknown.
  for (const auto& c : std::vector<Case>{
           {"under the cap", R"({"verdict":"correct","note":")" + note + R"("})", true},
           {"valid, past the cap", R"({"verdict":")" + note + note + R"("})", false},
           {"malformed, past the cap", "{\"verdict\":\"" + note + note, false}}) {
    SCOPED_TRACE(c.name);
    ChatServiceFake fresh;
    ScopedLogCapture caseLogs;
    // A default answer means any retry would get the same content, which makes the single-send
    // check meaningful.
    fresh.setDefaultAnswer(ChatServiceFake::completion(c.content));
    auto r = request();
    r.model.baseUrl = fresh.baseUrl();
    auto outcome = run(r);
    EXPECT_EQ(fresh.requests().size(), 1u);
    if (c.ok) {
      ASSERT_TRUE(std::holds_alternative<LlmCallSuccess>(outcome));
      EXPECT_EQ(std::get<LlmCallSuccess>(outcome).output["note"], note);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<LlmCallError>(outcome));
    const auto& error = std::get<LlmCallError>(outcome);
    EXPECT_EQ(error.kind, LlmErrorKind::Unknown);
    EXPECT_EQ(error.statusCode, 200);
    EXPECT_NE(error.message.find("too large"), std::string::npos) << error.message;
    auto terminal = caseLogs.capture->diagRecords().back();
    EXPECT_EQ(terminal["status"], "transport_failed");
    EXPECT_EQ(timing->waits.size(), 0u);
  }
}

// A transport that hands over its answer just as the caller's time-out passes.
class AnswerThenTimeOut : public HttpTransport {
 public:
  explicit AnswerThenTimeOut(std::string body) : body_(std::move(body)) {}
  // Fires the caller's token and then returns a complete 200 answer, so the time-out can only be
  // noticed while the answer is being read.
  HttpResponse send(const HttpRequest&, const CancellationTokenPtr& token) override {
    token->cancel(kReasonTimeout);
    return {200, {}, body_};
  }

 private:
  std::string body_;
};

// Although a whole 200 answer arrives, the call must still end as timed_out with the time-out
// reason.
TEST_F(StructuredCallTest, ATimeOutWhileTheAnswerIsReadEndsTheCall) {
  std::string items;
  // Builds the items "0","1",… with commas only between them, giving the reader 20,000 items to
  // work through.
  for (int i = 0; i < 20000; ++i) items += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  const std::string content = R"({"verdict":"correct","items":[)" + items + "]}";
  auto body = ChatServiceFake::completion(content).body;
  auto env = environment();
  env.http = std::make_shared<AnswerThenTimeOut>(body);
  auto r = request();
  r.abortSignal = CancellationToken::create();
  try {
    runStructuredLlmCall(r, env);
    ADD_FAILURE() << "no abort";
  } catch (const OperationAborted& aborted) {
    EXPECT_EQ(aborted.reason(), kReasonTimeout);
  }
  EXPECT_EQ(recordSummary().back(), "terminal:complete:timed_out");

  // Reading alone stops in the middle of the text once the token has fired.
  ChatAnswer answer{content, FinishReason::Stop, nullptr};
  // The token has fired before reading starts, so readStructuredAnswer throws before validate
  // runs; a fresh token then reads the same answer through.
  auto fired = CancellationToken::create();
  fired->cancel(kReasonCancelled);
  int validated = 0;
  auto validate = [&](const nlohmann::json& parsed) {
    ++validated;
    return testing::validateVerdict(parsed);
  };
  EXPECT_THROW(readStructuredAnswer(answer, validate, fired), OperationAborted);
  EXPECT_EQ(validated, 0);
  EXPECT_NO_THROW(readStructuredAnswer(answer, validate, CancellationToken::create()));
}

}  // namespace
}  // namespace quorvo::llm
