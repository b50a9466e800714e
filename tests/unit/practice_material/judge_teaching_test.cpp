/*
 * Tests the answer judge, the teaching-note runner, the merge of judge errors with notes, and
 * batch translation, all against a fake chat service. ModelServices builds the callback bundle
 * that both runners take. Each callback reads a fixture field at call time, so a test changes a
 * field and calls again. ManualTimer stands in for the flow timer: it records every delay and
 * fires callbacks only when told, which lets tests force time-outs while the fake holds a request.
 * Cancels, releases and timer firing run on a second thread that first waits for the fake to
 * receive a request.
 */
#include "core/practice/judge.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/data/pattern_key.h"
#include "core/llm/call/uuid.h"
#include "core/practice/teaching.h"
#include "core/practice/translate_batch.h"
#include "fakes/chat_service_fake.h"
#include "llm/llm_test_support.h"

namespace quorvo::practice {
namespace {

using fakes::ChatServiceFake;
using nlohmann::json;

// Holds scheduled callbacks until the test fires them, as a clock standing still would.
class ManualTimer : public correction::FlowTimer {
 public:
  // Records the delay and keeps the callback. Nothing fires on its own.
  void schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    delays.push_back(delay);
    pending_.push_back(std::move(fire));
  }
  // Takes the pending list under the lock but fires outside it. A callback that schedules again
  // therefore does not block on the same mutex, and its new entry waits for the next fireAll.
  void fireAll() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(pending_);
    }
    for (auto& fire : due) fire();
  }
  // Every delay ever scheduled, kept so tests can check which time-out was used.
  std::vector<std::chrono::milliseconds> delays;

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
};

json judgeError(const std::string& original, const std::string& fixed,
                const std::string& category = "grammar") {
  return {{"original", original},
          {"fixed", fixed},
          {"category", category},
          {"explanation", "The verb gehen takes sein."}};
}

// A wrong verdict. The deviation is added only when given.
json wrongVerdict(json errors, json deviation = nullptr) {
  json answer = {{"verdict", "wrong"}, {"errors", std::move(errors)}};
  if (!deviation.is_null()) answer["deviation"] = std::move(deviation);
  return answer;
}

// A translate exercise: the prompt is the English meaning and correctAnswer is the German
// sentence.
Exercise translateExercise() {
  Exercise e;
  e.type = ExerciseType::Translate;
  e.prompt = "Yesterday I went home.";
  e.correctAnswer = "Ich bin gestern nach Hause gegangen";
  e.materialId = 3;
  e.pattern = "grammar: Perfekt mit sein";
  return e;
}

class ModelServices : public ::testing::Test {
 protected:
  // Each callback reads the fixture's current field when it is called, not when it is built.
  PracticeModelServices services() {
    PracticeModelServices s;
    s.currentProfile = [this] { return profile; };
    s.owner = [this] { return owner; };
    s.modelId = [] { return std::string("test/model"); };
    // Only an Ok access gets a model handle, and that handle points at the fake service.
    s.resolveAccess = [this](const std::string& id) {
      llm::LlmAccess a;
      a.kind = accessKind;
      a.transport = transport;
      if (accessKind == llm::LlmAccess::Kind::Ok) {
        a.model = llm::ModelHandle{id, service.baseUrl(), "sk-test", transport};
      }
      return a;
    };
    // Counts every balance read before returning the fixture's balance.
    s.refreshBalance = [this] {
      ++balanceReads;
      return balance;
    };
    s.getCreditNotice = [this] { return creditNotice; };
    s.setCreditNotice = [this](std::optional<std::string> notice) { creditNotice = notice; };
    // Usage is discarded.
    s.recordUsage = [](const std::string&, const llm::LlmUsage&, std::int64_t) {};
    s.llm.timing = timing;
    s.timer = timer;
    return s;
  }

  // Builds a fresh runner for each call and gives it a new request id with the
  // practice_answer_check purpose.
  std::optional<JudgeResult> judge(const std::string& answer,
                                   Exercise exercise = translateExercise()) {
    JudgeRunner runner(services());
    return runner.run(exercise, answer, {llm::randomUuidV4(), "practice_answer_check"});
  }

  ChatServiceFake service;
  std::shared_ptr<llm::testing::FakeTiming> timing = std::make_shared<llm::testing::FakeTiming>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  // Target de at B1, explained in en. Tests reset it to reach the no-profile path.
  std::optional<llm::LlmProfile> profile = llm::LlmProfile{"de", "B1", "en"};
  PracticeOwner owner{1, std::nullopt, "en"};
  llm::LlmAccess::Kind accessKind = llm::LlmAccess::Kind::Ok;
  llm::LlmTransport transport = llm::LlmTransport::Direct;
  llm::BalanceResult balance = llm::BalanceResult::available(5);
  int balanceReads = 0;
  // Starts out non-empty, so tests can see a successful answer clear it and a balance check
  // overwrite it.
  std::optional<std::string> creditNotice = std::string("zero");
};

class Judging : public ModelServices {};

// Each case maps a model answer to a verdict, reason, failure code and request count. Style-only
// errors and no-op changes are downgraded to indeterminate. A span not found in the answer is a
// schema failure, and it gets a second request.
TEST_F(Judging, VerdictsOfTheModel) {
  const std::string answer = "Ich habe gestern nach Hause gegangen";
  struct Case {
    std::string name;
    json modelAnswer;
    std::optional<JudgeVerdict> verdict;
    std::optional<UnverifiedReason> reason;
    std::optional<JudgeFailureCode> code;
    std::size_t requests;
  };
  // A wrong verdict with a new-pattern deviation, reused after the loop to check the mistake
  // candidate.
  const json newPattern = wrongVerdict(
      json::array({judgeError("habe", "bin")}),
      {{"category", "grammar"}, {"original", "habe"}, {"fixed", "bin"}, {"isNewPattern", true}});
  const std::vector<Case> cases = {
      {"equivalent",
       {{"verdict", "equivalent"}, {"errors", json::array()}},
       JudgeVerdict::Equivalent,
       std::nullopt,
       std::nullopt,
       1},
      {"wrong", newPattern, JudgeVerdict::Wrong, std::nullopt, std::nullopt, 1},
      {"style only", wrongVerdict(json::array({judgeError("habe", "bin", "style")})),
       JudgeVerdict::Indeterminate, UnverifiedReason::Indeterminate, std::nullopt, 1},
      {"no-op change", wrongVerdict(json::array({judgeError("habe", "Habe")})),
       JudgeVerdict::Indeterminate, UnverifiedReason::Indeterminate, std::nullopt, 1},
      {"indeterminate",
       {{"verdict", "indeterminate"}, {"errors", json::array()}},
       JudgeVerdict::Indeterminate,
       UnverifiedReason::Indeterminate,
       std::nullopt,
       1},
      {"a span outside the answer", wrongVerdict(json::array({judgeError("hatte", "bin")})),
       std::nullopt, UnverifiedReason::InvalidResponse, JudgeFailureCode::Schema, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = service.requests().size();
    service.setDefaultAnswer(ChatServiceFake::completion(c.modelAnswer.dump()));
    const auto result = judge(answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->verdict, c.verdict);
    EXPECT_EQ(result->unverifiedReason, c.reason);
    EXPECT_EQ(result->failureCode, c.code);
    EXPECT_EQ(service.requests().size() - before, c.requests);
  }
  service.setDefaultAnswer(ChatServiceFake::completion(newPattern.dump()));
  const auto wrong = judge(answer);
  ASSERT_TRUE(wrong && wrong->mistakeCandidate);
  EXPECT_EQ(wrong->mistakeCandidate->original, "habe");
  EXPECT_EQ(wrong->mistakeCandidate->learnerContext, answer);
  // The key is built from the category, the fixed text and the profile's target language.
  EXPECT_EQ(wrong->mistakeCandidate->key, data::patternKey("grammar", "bin", "de"));
  EXPECT_FALSE(creditNotice) << "an answer clears the credit notice";
  // Every delay scheduled during this test, however many there are, is the judge time-out.
  EXPECT_EQ(timer->delays,
            std::vector<std::chrono::milliseconds>(timer->delays.size(), kJudgeTimeout));
}

// For a gap exercise, judgeContextOf fills the gap with the learner's word for the learner
// sentence and with the correct answer for the reference.
TEST_F(Judging, TheGapIsFilledWithTheLearnersWordForContext) {
  Exercise gap;
  gap.type = ExerciseType::FillGap;
  gap.prompt = "Ich [___] gestern gegangen.";
  gap.correctAnswer = "bin";
  gap.translation = "I went yesterday.";
  const auto context = judgeContextOf(gap, "habe");
  EXPECT_EQ(context.learnerSentenceContext, "Ich habe gestern gegangen.");
  EXPECT_EQ(context.sentenceContext, "Ich bin gestern gegangen.");
  EXPECT_EQ(context.sourceMeaning, "I went yesterday.");

  gap.translation.reset();  // nothing to judge the meaning against: settled without a call
  // With no translation there is no meaning to judge against, so the judge settles on
  // indeterminate without sending a request.
  const auto result = judge("habe", gap);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->unverifiedReason, UnverifiedReason::Indeterminate);
  EXPECT_TRUE(service.requests().empty());
}

// The fake holds the answer. Firing the timer once the request arrives must give a network
// time-out, not the held verdict.
TEST_F(Judging, ATimeOutLeavesTheAnswerUnverified) {
  auto held = ChatServiceFake::completion(
      json{{"verdict", "equivalent"}, {"errors", json::array()}}.dump());
  held.holdUntilReleased = true;
  service.enqueue(held);
  std::thread fire([this] {
    service.waitForRequests(1);
    timer->fireAll();
  });
  const auto result = judge("Ich bin heim gegangen");
  fire.join();
  // The held request is released only after run has returned, so its verdict arrives too late to
  // count.
  service.release();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->unverifiedReason, UnverifiedReason::Network);
  EXPECT_EQ(result->failureCode, JudgeFailureCode::Timeout);
}

// A cancel from another thread while the call is held makes run return no result at all.
TEST_F(Judging, ANewerRequestSupersedesTheRunningOne) {
  auto held = ChatServiceFake::completion(
      json{{"verdict", "equivalent"}, {"errors", json::array()}}.dump());
  held.holdUntilReleased = true;
  service.enqueue(held);
  JudgeRunner runner(services());
  std::thread cancel([&] {
    service.waitForRequests(1);
    runner.cancel();
  });
  const auto result = runner.run(translateExercise(), "Ich bin heim gegangen",
                                 {llm::randomUuidV4(), "practice_answer_check"});
  cancel.join();
  service.release();
  EXPECT_FALSE(result);
}

// A request released to finish on its own (its session ended while the model judged) keeps its
// verdict whatever the runner does next; only its time-out still ends it.
TEST_F(Judging, ARequestReleasedFromItsSessionFinishesOnItsOwn) {
  enum class Then { Cancel, NewerRequest, TimeOut };
  struct Case {
    const char* name;
    bool releasedBeforeItStarts;
    Then then;
    bool verdict;  // else unverified by the time-out
  };
  const std::vector<Case> cases = {
      {"a cancel does not abort it", false, Then::Cancel, true},
      {"a newer request does not supersede it", false, Then::NewerRequest, true},
      {"released between the ask and the call, a cancel does not abort it", true, Then::Cancel,
       true},
      {"its time-out still ends it", false, Then::TimeOut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatServiceFake fake;
    auto held = ChatServiceFake::completion(
        json{{"verdict", "equivalent"}, {"errors", json::array()}}.dump());
    held.holdUntilReleased = true;
    // Each case gets its own fake service, so held and queued answers start fresh. resolveAccess
    // points at that fake instead of the fixture's.
    JudgeRunner runner([&] {
      auto s = services();
      s.resolveAccess = [&fake](const std::string& id) {
        llm::LlmAccess a;
        a.kind = llm::LlmAccess::Kind::Ok;
        a.model = llm::ModelHandle{id, fake.baseUrl(), "sk-test", llm::LlmTransport::Direct};
        return a;
      };
      return s;
    }());
    fake.enqueue(held);
    fake.enqueue(ChatServiceFake::completion(
        json{{"verdict", "equivalent"}, {"errors", json::array()}}.dump()));
    const std::string id = llm::randomUuidV4();
    // A release given before run starts must still apply once the request begins.
    if (c.releasedBeforeItStarts) runner.release(id);
    std::optional<JudgeResult> result;
    std::thread running([&] {
      result =
          runner.run(translateExercise(), "Ich bin heim gegangen", {id, "practice_answer_check"});
    });
    ASSERT_TRUE(fake.waitForRequests(1));
    if (!c.releasedBeforeItStarts) runner.release(id);
    switch (c.then) {
      case Then::Cancel:
        runner.cancel();
        break;
      case Then::NewerRequest:
        // The second run gets the second queued answer and must return its own result while the
        // first is still held.
        EXPECT_TRUE(runner.run(translateExercise(), "Ich bin heim gegangen",
                               {llm::randomUuidV4(), "practice_answer_check"}));
        break;
      case Then::TimeOut:
        // Firing the timer ends the held call with a time-out even though it was released.
        timer->fireAll();
        break;
    }
    fake.release();
    running.join();
    ASSERT_TRUE(result);
    if (c.verdict) {
      EXPECT_EQ(result->verdict, JudgeVerdict::Equivalent);
    } else {
      EXPECT_EQ(result->failureCode, JudgeFailureCode::Timeout);
    }
  }
}

// Access and credits are checked before any request. A missing key gives Credentials. On the
// proxy, a zero balance gives CreditsEmpty and an unavailable balance gives CreditsUnavailable,
// each writing the credit notice and sending nothing.
TEST_F(Judging, AccessAndCreditsDecideBeforeAnyCall) {
  accessKind = llm::LlmAccess::Kind::NoApiKey;
  EXPECT_EQ(judge("x")->unverifiedReason, UnverifiedReason::Credentials);

  accessKind = llm::LlmAccess::Kind::Ok;
  transport = llm::LlmTransport::Proxy;
  balance = llm::BalanceResult::available(0);
  EXPECT_EQ(judge("x")->unverifiedReason, UnverifiedReason::CreditsEmpty);
  EXPECT_EQ(creditNotice, "zero");
  balance = llm::BalanceResult::unavailable("down");
  EXPECT_EQ(judge("x")->unverifiedReason, UnverifiedReason::CreditsUnavailable);
  EXPECT_EQ(creditNotice, "unavailable");
  EXPECT_TRUE(service.requests().empty());

  transport = llm::LlmTransport::Direct;
  service.setDefaultAnswer(ChatServiceFake::status(500));
  // Over a direct transport, a 500 is a service failure. Over the proxy, a 402 means CreditsEmpty
  // even while the balance reports credits.
  EXPECT_EQ(judge("x")->unverifiedReason, UnverifiedReason::Service);
  service.setDefaultAnswer(ChatServiceFake::status(402));
  transport = llm::LlmTransport::Proxy;
  balance = llm::BalanceResult::available(3);
  EXPECT_EQ(judge("x")->unverifiedReason, UnverifiedReason::CreditsEmpty);

  // An exception thrown by resolveAccess comes back as a Service result with an Unknown code
  // instead of leaving run.
  auto throwing = services();
  throwing.resolveAccess = [](const std::string&) -> llm::LlmAccess {
    throw std::runtime_error("keyring crashed");
  };
  JudgeRunner failing(throwing);
  const auto unexpected =
      failing.run(translateExercise(), "x", {llm::randomUuidV4(), "practice_answer_check"});
  ASSERT_TRUE(unexpected);
  EXPECT_EQ(unexpected->unverifiedReason, UnverifiedReason::Service);
  EXPECT_EQ(unexpected->failureCode, JudgeFailureCode::Unknown);

  // With no profile, run still returns a result, but with no reason and no errors.
  profile.reset();
  const auto none = judge("x");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->unverifiedReason);
  EXPECT_TRUE(none->errors.empty());
}

class Teaching : public ModelServices {
 protected:
  // A translate exercise answered with the wrong auxiliary verb.
  TeachingSubject wrongTranslation() {
    TeachingSubject subject;
    subject.exercise = translateExercise();
    subject.answer = "Ich habe gestern nach Hause gegangen";
    return subject;
  }
};

// Stored notes in the owner's language make the runner ready at once, with no request and nothing
// reported as missing.
TEST_F(Teaching, StoredNotesInTheCurrentLanguageAvoidTheCall) {
  TeachingSubject subject;
  subject.exercise.type = ExerciseType::Fix;
  subject.exercise.prompt = "Ich habe gestern gegangen.";
  subject.exercise.correctAnswer = "Ich bin gestern gegangen";
  subject.exercise.teachingFeedback = {{"habe", "bin", "Gehen takes sein.", {}, {}}};
  subject.exercise.teachingLanguage = "en";
  subject.answer = "Ich bin gestern gegangen";
  subject.correct = true;
  TeachingRunner runner(services());
  runner.request(subject, [] { return true; });
  EXPECT_EQ(runner.state(), TeachingState::Ready);
  EXPECT_EQ(runner.notes().size(), 1u);
  EXPECT_TRUE(runner.missing(subject).empty());
  EXPECT_TRUE(service.requests().empty());
}

// The model explains the changes between the answer and the correct sentence, and the request
// lists those changes as requestedChanges.
TEST_F(Teaching, TheModelExplainsWhatIsStillMissing) {
  service.enqueue(ChatServiceFake::completion(
      json{{"teachingFeedback",
            json::array({{{"original", "habe"},
                          {"fixed", "bin"},
                          {"explanation", "Use the other auxiliary verb in this tense."}},
                         {{"original", ""},
                          {"fixed", "nach"},
                          {"explanation", "A direction needs its own small word here."}}})}}
          .dump()));
  auto subject = wrongTranslation();
  subject.answer = "Ich habe gestern Hause gegangen";
  TeachingRunner runner(services());
  runner.request(subject, [] { return true; });
  EXPECT_EQ(runner.state(), TeachingState::Ready);
  EXPECT_EQ(runner.notes().size(), 2u);
  const auto body = service.requestBodies().at(0);
  EXPECT_NE(body["messages"].back().dump().find("requestedChanges"), std::string::npos);
  // With no judge errors, the merge gives one change per note.
  EXPECT_EQ(feedbackErrors({}, runner.notes()).size(), 2u);

  // Another explanation language makes the notes stale.
  owner.explanationLang = "ru";
  EXPECT_TRUE(runner.notes().empty());
}

// feedbackErrors puts judge errors first. A note explaining the same change as a judge error lends
// that error its example pair and adds no entry of its own.
TEST(FeedbackErrors, ANoteKeepsItsExamplePairAndAJudgeErrorComesFirst) {
  const std::vector<JudgeError> judged{{"habe", "bin", "grammar", "Movement takes sein."}};
  const std::vector<TeachingNote> notes{
      {"habe", "bin", "Listed by the judge already.", "Ich bin nach Hause gegangen.",
       "I went home."},
      {"", "nach", "A direction needs its own small word.", "Wir fahren nach Berlin.",
       "We are driving to Berlin."},
      {"Hause", "Haus", "Only the example is there.", "Das Haus ist alt.", std::nullopt}};
  const auto changes = feedbackErrors(judged, notes);
  ASSERT_EQ(changes.size(), 3u);
  // The judge's error stands, with the example of the note that explains the same change.
  EXPECT_EQ(changes[0], (FeedbackChange{"habe", "bin", "grammar", "Movement takes sein.",
                                        "Ich bin nach Hause gegangen.", "I went home."}));
  EXPECT_EQ(changes[1].example, "Wir fahren nach Berlin.");
  EXPECT_EQ(changes[1].exampleTranslation, "We are driving to Berlin.");
  EXPECT_EQ(changes[2].example, std::nullopt) << "an example without its translation is not shown";
}

TEST_F(Teaching, FailuresEndInTheErrorState) {
  // The empty object is held and never judged. Firing the timer decides this runner's state.
  auto held = ChatServiceFake::completion("{}");
  held.holdUntilReleased = true;
  service.enqueue(held);
  TeachingRunner runner(services());
  std::thread fire([this] {
    service.waitForRequests(1);
    timer->fireAll();
  });
  runner.request(wrongTranslation(), [] { return true; });
  fire.join();
  service.release();
  EXPECT_EQ(runner.state(), TeachingState::Error);
  // The last scheduled delay is the teaching time-out, not the judge one.
  EXPECT_EQ(timer->delays.back(), kTeachingTimeout);

  TeachingRunner invalid(services());
  service.setDefaultAnswer(ChatServiceFake::completion(
      json{{"teachingFeedback",
            json::array({{{"original", "war"}, {"fixed", "bin"}, {"explanation", "Nothing."}}})}}
          .dump()));
  invalid.request(wrongTranslation(), [] { return true; });
  EXPECT_EQ(invalid.state(), TeachingState::Error);

  profile.reset();
  TeachingRunner noProfile(services());
  noProfile.request(wrongTranslation(), [] { return true; });
  EXPECT_EQ(noProfile.state(), TeachingState::Error);
}

// For a Fix exercise, a correct or blank answer is compared with the prompt, and any other answer
// with itself. A translate exercise gives no text to compare.
TEST(TeachingComparedText, WhatTheCorrectAnswerIsComparedWith) {
  Exercise fix;
  fix.type = ExerciseType::Fix;
  fix.prompt = "Ich habe gegangen.";
  EXPECT_EQ(teachingComparedText(fix, "Ich bin gegangen", true), "Ich habe gegangen.");
  EXPECT_EQ(teachingComparedText(fix, " ", false), "Ich habe gegangen.");
  EXPECT_EQ(teachingComparedText(fix, "Ich war gegangen", false), "Ich war gegangen");
  EXPECT_FALSE(teachingComparedText(translateExercise(), "right", true));
}

// Items match after trimming, case folding and collapsing spaces, and the first match wins.
// Results follow the request order, and an item with no match gets an empty translation.
TEST_F(ModelServices, BatchTranslationMatchesItemsLooselyAndKeepsTheRequestOrder) {
  service.enqueue(ChatServiceFake::completion(
      json{{"items", json::array({{{"item", "  DER   tisch "}, {"translation", " the table "}},
                                  {{"item", "der Tisch"}, {"translation", "a desk"}}})}}
          .dump()));
  TranslateBatchRequest request;
  request.items = {"die Lampe", "der Tisch"};
  request.model = {"test/model", service.baseUrl(), "sk-test", llm::LlmTransport::Direct};
  request.profile = *profile;
  llm::LlmCallEnvironment env;
  env.timing = timing;
  const auto result = translateVocabularyBatch(request, env);
  ASSERT_EQ(result.status, llm::LlmOperationStatus::Ok);
  EXPECT_EQ(*result.data,
            (std::vector<BatchTranslation>{{"die Lampe", ""}, {"der Tisch", "the table"}}));
}

}  // namespace
}  // namespace quorvo::practice
