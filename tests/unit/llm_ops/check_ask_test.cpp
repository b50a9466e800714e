/*
 * Tests checkText and askQuestion, the operations layered on the structured call. They gate and
 * size-check the input, choose prompts by operation, and clean or check the model's answer before
 * returning an LlmOperationResult. Each test scripts the fake chat service with JSON answers built
 * by the helpers below, runs an operation through the fixture, and checks the result status, the
 * body sent, and the log lines. Rejections and size failures come back as statuses without any
 * request; call and validation failures come back in callError or validationError; aborts are
 * thrown.
 */
#include "core/llm/ops/check_ask.h"

#include <gtest/gtest.h>

#include "fakes/chat_service_fake.h"
#include "unit/llm/llm_test_support.h"

namespace quorvo::llm {
namespace {

using fakes::ChatServiceFake;
using nlohmann::json;
using testing::FakeTiming;
using testing::ScopedLogCapture;
using text::CorrectionError;

// The caller's operation id, used to show that the check joins an existing operation.
constexpr const char* kOperationId = "6f1c2a93-3b4d-4c5e-8f60-718293a4b5c6";

// One reported error; only original and fixed vary between uses.
json errorJson(const std::string& original, const std::string& fixed) {
  return {{"original", original},
          {"fixed", fixed},
          {"category", "grammar"},
          {"explanation", "because"}};
}

// A full check answer. perceived, confidence and suggestions are fixed, so tests can see them pass
// through unchanged.
json checkAnswer(const std::string& corrected, json errors) {
  return {{"perceived", "Someone owns a cat."},
          {"corrected", corrected},
          {"errors", std::move(errors)},
          {"confidence", 0.9},
          {"suggestions", json::array({"I own a cat."})}};
}

// A minimal ask answer with one variant; tests compare the result's data to it as a whole.
json askAnswer() {
  return {{"reply", "It means a dog."},
          {"variants", json::array({{{"formality", "neutral"}, {"text", "der Hund"}}})}};
}

// A lookup answer whose selection echo decides validity; it has no practice candidates unless some
// are given.
json lookupAnswer(const std::string& selection, json candidates = json::array()) {
  return {{"operation", "lookup"},
          {"selection", selection},
          {"reply", "A big dog."},
          {"translation", "a big dog"},
          {"variants", json::array({{{"formality", "neutral"},
                                     {"text", "Ich sehe einen großen Hund."},
                                     {"translation", "I see a big dog."}}})},
          {"practiceCandidates", std::move(candidates)}};
}

// The system message travels as one text part.
std::string systemText(const json& body) {
  return body["messages"][0]["content"][0]["text"].get<std::string>();
}

class CheckAskTest : public ::testing::Test {
 protected:
  ModelHandle model() const {
    return {"test/model", service.baseUrl(), "sk-test", LlmTransport::Direct};
  }
  LlmCallEnvironment environment() const {
    LlmCallEnvironment env;
    env.timing = timing;
    return env;
  }
  LlmProfile profile() const { return {"de", "B1", "en"}; }

  // Each call gets a fresh token and, optionally, a caller's context to join.
  LlmOperationResult<text::CheckResult> check(const std::string& input,
                                              std::optional<DiagnosticContext> context = {}) {
    return checkText({input, model(), profile(), CancellationToken::create(), context},
                     environment());
  }
  // The operation name picks the prompt: ask, translate, check and lookup are used below.
  LlmOperationResult<json> ask(const std::string& question, const std::string& operation = "ask",
                               std::vector<ChatTurn> history = {}) {
    AskQuestionRequest request;
    request.question = question;
    request.operation = operation;
    request.model = model();
    request.profile = profile();
    request.abortSignal = CancellationToken::create();
    request.history = std::move(history);
    return askQuestion(request, environment());
  }
  // The content is dumped to text, so the operation has to parse it back.
  void answerWith(const json& content) {
    service.enqueue(ChatServiceFake::completion(content.dump()));
  }
  // Expects exactly one request. It returns a null json when there is none, so the checks that
  // follow fail rather than index an empty list.
  json onlyRequestBody() const {
    auto bodies = service.requestBodies();
    EXPECT_EQ(bodies.size(), 1u);
    return bodies.empty() ? json() : bodies.front();
  }

  ChatServiceFake service;
  std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
  ScopedLogCapture logs;
};

// The model closes sentences the learner left open and reports edits that are no edits; the
// check keeps only what the learner actually needs to change.
TEST_F(CheckAskTest, CheckDropsAddedPeriodsAndEmptyEdits) {
  // Three reported errors: a real word change, a change that only adds a period, and one that only
  // changes case and blanks.
  const json wordChange = errorJson("has", "have");
  const json periodOnly = errorJson("a cat", "a cat.");
  const json caseOnly = errorJson(" Cat", "cat ");
  struct Case {
    const char* name;
    std::string input;
    std::string modelCorrected;
    std::string expectedCorrected;
    std::vector<std::string> keptFixes;
    bool periodStripped;
  };
  // The period the model added is stripped from corrected only when the input had none, and
  // trailing dots and a line end are cut together. The period-only error is kept only when the
  // input itself ended in a period, even after blanks. The case-only error is always dropped.
  const std::vector<Case> cases = {
      {"no final period", "I has a cat", "I have a cat.", "I have a cat", {"have"}, true},
      {"several periods and a line end",
       "I has a cat",
       "I have a cat..\n",
       "I have a cat",
       {"have"},
       true},
      {"input ends in a period",
       "I has a cat.",
       "I have a cat.",
       "I have a cat.",
       {"have", "a cat."},
       false},
      {"period then blanks",
       "I has a cat. ",
       "I have a cat.",
       "I have a cat.",
       {"have", "a cat."},
       false},
      {"model adds none", "I has a cat", "I have a cat", "I have a cat", {"have"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture lines;
    answerWith(checkAnswer(c.modelCorrected, json::array({wordChange, periodOnly, caseOnly})));

    const auto result = check(c.input);

    ASSERT_EQ(result.status, LlmOperationStatus::Ok);
    EXPECT_EQ(result.data->corrected, c.expectedCorrected);
    std::vector<std::string> fixes;
    for (const auto& error : result.data->errors) fixes.push_back(error.fixed);
    EXPECT_EQ(fixes, c.keptFixes);
    EXPECT_EQ(result.data->perceived, "Someone owns a cat.");
    EXPECT_EQ(result.data->confidence, 0.9);
    EXPECT_EQ(result.data->suggestions, std::vector<std::string>{"I own a cat."});
    EXPECT_EQ(lines.capture->contains(logs::Level::Debug,
                                      "[llm] stripped added trailing period from corrected"),
              c.periodStripped);
    // The log reports how many errors were removed, e.g. 3 - 1 = 2 when only the word change
    // survives.
    const auto removed = std::to_string(3 - c.keptFixes.size());
    EXPECT_TRUE(lines.capture->contains(
        logs::Level::Debug, "[llm] filtered hallucinated errors {\"removed\":" + removed + "}"));
  }
}

// True only when the texts match once trailing periods and blanks are cut from both. Another end
// mark, an extra letter, a period inside the text, or no change at all gives false.
TEST(TrailingPeriodOnlyChange, ComparesWithoutTheFinalPeriods) {
  struct Case {
    const char* original;
    const char* fixed;
    bool expected;
  };
  const Case cases[] = {
      {"a cat", "a cat.", true},    {"a cat.", "a cat", true},  {"a cat", "a cat...", true},
      {"a cat ", "a cat.\n", true}, {"a cat", "a cat", false},  {"a cat", "a cats.", false},
      {"a cat", "a cat!", false},   {"a. cat", "a cat", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrailingPeriodOnlyChange(c.original, c.fixed), c.expected)
        << c.original << " -> " << c.fixed;
  }
}

// Usage comes back as the fake's default 100 and 20 counts, and the prompts sent are the check's
// own.
TEST_F(CheckAskTest, CheckSendsItsPromptsAndPassesUsageAndRecordsTheCleaning) {
  answerWith(checkAnswer("I have a cat", json::array({errorJson("has", "have")})));

  const auto result = check("I has a cat", DiagnosticContext{kOperationId, "hotkey_correction"});

  ASSERT_EQ(result.status, LlmOperationStatus::Ok);
  ASSERT_TRUE(result.usage);
  EXPECT_EQ(result.usage->inputTokens, 100);
  EXPECT_EQ(result.usage->outputTokens, 20);

  const auto body = onlyRequestBody();
  EXPECT_EQ(systemText(body), text::checkSystemPrompt("en"));
  // The schema goes out with the answer's members in the shape's order, as the prompt lists them.
  const auto sent = nlohmann::ordered_json::parse(service.requests().front().body);
  std::vector<std::string> members;
  // Read from ordered_json so the order of the schema's properties is kept.
  for (const auto& [key, value] :
       sent["response_format"]["json_schema"]["schema"]["properties"].items()) {
    members.push_back(key);
  }
  EXPECT_EQ(members, (std::vector<std::string>{"perceived", "corrected", "errors", "confidence",
                                               "suggestions"}));
  EXPECT_EQ(body["messages"].back()["content"], text::checkUserPrompt("I has a cat"));

  // The call joins the caller's operation, and the cleaning adds its own validate phase.
  std::vector<std::string> records;
  for (const auto& record : logs.capture->diagRecords()) {
    EXPECT_EQ(record["operationId"], kOperationId);
    EXPECT_EQ(record["path"], "hotkey_correction");
    records.push_back(record["kind"].get<std::string>() + ":" + record["phase"].get<std::string>());
  }
  // There is no start record because the call joins the caller's operation. The check's validate
  // phase comes after the call's terminal record.
  EXPECT_EQ(records, (std::vector<std::string>{"attempt:model_call", "phase:model_call",
                                               "terminal:complete", "phase:validate"}));
  const auto validate = logs.capture->diagRecords().back();
  EXPECT_EQ(validate.dump(), nlohmann::ordered_json({{"version", 1},
                                                     {"kind", "phase"},
                                                     {"operationId", kOperationId},
                                                     {"path", "hotkey_correction"},
                                                     {"phase", "validate"},
                                                     {"durationMs", 0},
                                                     {"status", "succeeded"}})
                                 .dump());
  EXPECT_TRUE(logs.capture->contains(logs::Level::Info, "[llm] QUORVO_DIAG_V1 "));
  EXPECT_TRUE(logs.capture->contains(
      logs::Level::Debug,
      R"([llm] correction complete {"confidence":0.9,"errorsCount":1,"usage":)"));
}

// What the input gate and the size limits refuse never costs a request.
TEST_F(CheckAskTest, InputGateAndLimitsPerOperation) {
  // Repeated to cut text of an exact length, so the limit cases fall on 1000 and 1001 characters.
  const std::string words = "Ich habe einen Hund und eine Katze. ";
  auto textOf = [&](std::size_t length) {
    std::string out;
    while (out.size() < length) out += words;
    return out.substr(0, length);
  };
  struct Case {
    const char* operation;  // "checkText" runs the check; the rest run askQuestion
    std::string input;
    LlmOperationStatus status;
    std::string reason;  // rejected: the gate's reason
  };
  // Too-short and blank input is rejected by the gate. Over 1000 characters fails a check and over
  // 500 fails an ask. JSON-looking input is rejected for ask but allowed for lookup.
  const std::vector<Case> cases = {
      {"checkText", "ok", LlmOperationStatus::Rejected, "too-short"},
      {"checkText", "   ", LlmOperationStatus::Rejected, "empty"},
      {"checkText", textOf(1001), LlmOperationStatus::ValidationError, ""},
      {"ask", textOf(501), LlmOperationStatus::ValidationError, ""},
      {"ask", R"({"name": "Hund", "plural": "Hunde"})", LlmOperationStatus::Rejected,
       "structured-data"},
      {"ask", "ok", LlmOperationStatus::Ok, ""},
      {"lookup", R"({"name": "Hund"})", LlmOperationStatus::Ok, ""},
      {"checkText", textOf(1000), LlmOperationStatus::Ok, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.input.substr(0, 20));
    ScopedLogCapture lines;
    const auto before = service.requests().size();
    const std::string op = c.operation;
    // Only the cases expected to pass enqueue an answer; for all others, the request count must
    // not grow.
    const bool sent = c.status == LlmOperationStatus::Ok;
    if (sent && op == "checkText") answerWith(checkAnswer("fine", json::array()));
    if (sent && op == "ask") answerWith(askAnswer());
    if (sent && op == "lookup") answerWith(lookupAnswer(c.input));

    LlmOperationStatus status;
    std::string reason;
    std::optional<LlmValidationError> validation;
    if (op == "checkText") {
      auto result = check(c.input);
      status = result.status;
      reason = result.reason;
      validation = result.validationError;
    } else {
      auto result = ask(c.input, op);
      status = result.status;
      reason = result.reason;
      validation = result.validationError;
    }

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(service.requests().size() - before, sent ? 1u : 0u);
    if (c.status == LlmOperationStatus::ValidationError) {
      ASSERT_TRUE(validation);
      EXPECT_EQ(validation->kind, LlmValidationError::Kind::SizeExceeded);
      EXPECT_EQ(validation->actual, c.input.size());
      // Check allows 1000 characters and the chat operations allow 500.
      EXPECT_EQ(validation->limit, op == "checkText" ? 1000u : 500u);
    }
    if (c.status == LlmOperationStatus::Rejected) {
      EXPECT_TRUE(lines.capture->contains(
          logs::Level::Debug, "[llm] input rejected {\"reason\":\"" + c.reason + "\"}"));
    }
  }
}

// Five history turns go in, but only the last three are sent as user and assistant pairs, with
// each assistant turn as its dumped JSON answer.
TEST_F(CheckAskTest, ChatOperationsSendTheirDirectivesAndLastThreeTurns) {
  std::vector<ChatTurn> history;
  for (int i = 1; i <= 5; ++i) {
    // The lookup turn is number 2, which falls outside the three turns that are sent.
    history.push_back({"question " + std::to_string(i), i == 2 ? "lookup" : "ask",
                       json{{"reply", "answer " + std::to_string(i)}}});
  }
  struct Case {
    const char* operation;
    std::string directive;
  };
  const Case cases[] = {
      {"ask", ""},
      {"translate", text::translateDirective("de", "en")},
      {"check", text::checkDirective("de")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    ScopedLogCapture lines;
    answerWith(askAnswer());
    const auto before = service.requestBodies().size();

    const auto result = ask("Was heißt Hund?", c.operation, history);

    ASSERT_EQ(result.status, LlmOperationStatus::Ok);
    EXPECT_EQ(*result.data, askAnswer());
    const auto body = service.requestBodies().at(before);
    const auto& messages = body["messages"];
    // The system message, six history messages, and the new question.
    ASSERT_EQ(messages.size(), 1u + 6u + 1u);
    // The system text is the chat prompt, then the operation's directive, then the learner
    // correction text; ask has no directive.
    EXPECT_EQ(systemText(body), text::chatSystemPrompt("en", "de") + c.directive +
                                    text::learnerCorrectionText("de", "en"));
    std::vector<std::string> questions;
    // Odd indexes hold the user turns, so these are the three questions in order.
    for (std::size_t i = 1; i < 7; i += 2) questions.push_back(messages[i]["content"]);
    EXPECT_EQ(questions, (std::vector<std::string>{"question 3", "question 4", "question 5"}));
    EXPECT_EQ(messages[2]["content"], R"({"reply":"answer 3"})");
    EXPECT_EQ(messages.back()["content"], text::chatUserPrompt("Was heißt Hund?"));
    EXPECT_TRUE(lines.capture->contains(logs::Level::Debug, R"([llm] ask complete {"usage":)"));
    EXPECT_TRUE(lines.capture->contains(logs::Level::Debug, R"("variantsCount":1)"));
  }
}

// Candidates are kept only when their text is a string found in the selection. operation and
// selection do not appear in the returned data.
TEST_F(CheckAskTest, LookupKeepsOnlyCandidatesFoundInTheSelection) {
  const std::string selection = "Ich habe einen großen Hund gesehen";
  answerWith(lookupAnswer(selection, json::array({
                                         {{"text", "einen großen Hund"}, {"meaning", "a big dog"}},
                                         {{"text", "Katze"}, {"meaning", "cat"}},
                                         {{"text", 7}},
                                     })));

  const auto result = ask(selection, "lookup");

  ASSERT_EQ(result.status, LlmOperationStatus::Ok);
  auto expected = lookupAnswer(selection);
  expected.erase("operation");
  expected.erase("selection");
  expected["practiceCandidates"] =
      json::array({{{"text", "einen großen Hund"}, {"meaning", "a big dog"}}});
  EXPECT_EQ(*result.data, expected);

  const auto body = onlyRequestBody();
  EXPECT_EQ(body["messages"].size(), 2u) << "a look-up sends no history";
  EXPECT_EQ(systemText(body), text::lookupSystemPrompt("en", "de", "B1"));
  EXPECT_EQ(body["messages"][1]["content"], text::lookupUserPrompt(selection));
  EXPECT_TRUE(logs.capture->contains(logs::Level::Debug, "[llm] lookup complete"));
}

// The look-up card explains the very text the learner selected; a tidied echo means the model
// answered about something else.
TEST_F(CheckAskTest, LookupAnswerMustEchoTheSelectionExactly) {
  const std::string selection = "einen großen Hund";
  // A trailing blank, a capital letter and an added period each count as a mismatch, and the
  // answer is refused.
  const std::string echoes[] = {selection + " ", "Einen großen Hund", "einen großen Hund."};
  for (const auto& echo : echoes) {
    SCOPED_TRACE(echo);
    ScopedLogCapture lines;
    answerWith(lookupAnswer(echo));

    const auto result = ask(selection, "lookup");

    ASSERT_EQ(result.status, LlmOperationStatus::ValidationError);
    ASSERT_TRUE(result.validationError);
    EXPECT_EQ(result.validationError->kind, LlmValidationError::Kind::StructuredOutputFailed);
    EXPECT_EQ(result.validationError->userMessage,
              "Could not process the lookup. Please try again.");
    EXPECT_FALSE(result.data);
    EXPECT_TRUE(lines.capture->contains(logs::Level::Debug,
                                        "[llm] lookup response did not preserve selection"));
  }
}

// A 402 comes back as an LlmError carrying its status. An answer that misses the shape twice is a
// validation error. A token cancelled beforehand makes both operations throw.
TEST_F(CheckAskTest, FailuresAreAnsweredAndAbortsThrown) {
  service.enqueue(ChatServiceFake::status(402));
  const auto noCredits = check("I has a cat");
  ASSERT_EQ(noCredits.status, LlmOperationStatus::LlmError);
  ASSERT_TRUE(noCredits.callError);
  EXPECT_EQ(noCredits.callError->statusCode, 402);

  // An answer that misses the shape twice (the repair included) is a validation error.
  answerWith(json{{"corrected", "x"}});
  answerWith(json{{"corrected", "x"}});
  const auto broken = ask("Was heißt Hund?");
  ASSERT_EQ(broken.status, LlmOperationStatus::ValidationError);
  EXPECT_EQ(broken.validationError->kind, LlmValidationError::Kind::StructuredOutputFailed);

  // Cancelled before either call, so both throw without waiting on the service.
  auto token = CancellationToken::create();
  token->cancel(kReasonCancelled);
  EXPECT_THROW(checkText({"I has a cat", model(), profile(), token, std::nullopt}, environment()),
               OperationAborted);
  AskQuestionRequest request;
  request.question = "Was heißt Hund?";
  request.model = model();
  request.profile = profile();
  request.abortSignal = token;
  EXPECT_THROW(askQuestion(request, environment()), OperationAborted);
}

}  // namespace
}  // namespace quorvo::llm
