/*
 * Exercises ChatOperations through ChatHarness, which wires ChatDependencies to a migrated SQLite
 * database in a temporary directory, a ChatThreadStore and a ChatServiceFake that plays back
 * scripted completions. Each test queues answers, sets a draft and calls send or another
 * operation. It then checks the store's messages and published snapshots, the requests the fake
 * received, and row counts in llm_requests, corrections and vocabulary_gaps. Background jobs run
 * inline, so saves started by a send are done when it returns unless a test replaces
 * runInBackground. Tests that hold an answer send from a second thread and end the request from
 * the test thread.
 */
#include "core/chat/chat_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/data/boundary.h"
#include "core/data/corrections.h"
#include "core/data/llm_requests.h"
#include "core/data/profiles.h"
#include "core/data/uuid.h"
#include "core/data/vocabulary.h"
#include "fakes/chat_service_fake.h"
#include "unit/data/temp_database.h"

namespace quorvo::chat {
namespace {

using data::testing::scalarInt;
using fakes::ChatServiceFake;
using fakes::ScriptedAnswer;
using nlohmann::json;

// Text of the only error message expected in the late-answer table, shown when the request times
// out.
constexpr const char* kNoConnection = "No connection. Check your network and try again.";

// Builds the model reply for an ask: a reply, a learning unit, a note and two variants, the second
// of which has blank text.
json askAnswer(json extra = json::object()) {
  json answer = {{"reply", "It means dog."},
                 {"learningUnit", {{"text", "der Hund"}, {"meaning", "the dog"}}},
                 {"variants", json::array({{{"formality", "neutral"},
                                            {"text", "Das ist mein Hund."},
                                            {"translation", "That is my dog."}},
                                           {{"formality", "informal"}, {"text", "  "}}})},
                 {"notes", "Great question!"}};
  // update replaces or adds whole top-level members, so passing a learnerCorrection adds that one
  // key and keeps the rest.
  answer.update(extra);
  return answer;
}

// Learner sentence with an accusative error, used as the draft for "check" sends and as the
// original of learnerError.
const std::string kLearnerText = "Ich habe gestern ein Apfel gegessen.";

// A definite correction with one grammar error; its original matches kLearnerText.
json learnerError() {
  return {{"status", "definite"},
          {"original", kLearnerText},
          {"corrected", "Ich habe gestern einen Apfel gegessen."},
          {"errors", json::array({{{"original", "ein Apfel"},
                                   {"fixed", "einen Apfel"},
                                   {"category", "grammar"},
                                   {"explanation", "Akkusativ nach essen."}}})}};
}

// A chat on real SQLite with two German profiles, asking the chat-service fake.
struct ChatHarness {
  // Order matters: the database and both profiles exist before the store is pruned and profile 1
  // is selected, and the lambdas below read db and service later through this.
  ChatHarness() {
    // release hands ownership from the returned unique pointer to a shared_ptr.
    db = std::shared_ptr<data::Connection>(data::testing::openMigrated(dir).release());
    first = data::insertProfile(*db, "de", "B1", "en");
    second = data::insertProfile(*db, "fr", "A2", "en");
    // Clears the global boundary token so each harness starts signed out; tests that set it reset
    // it before leaving.
    data::setBoundaryToken(std::nullopt, 0);
    // The store learns which profile ids exist before one is selected.
    store->pruneProfiles({first, second});
    store->selectProfile(first);

    ChatDependencies d;
    d.store = store;
    d.texts = std::make_shared<correction::FlowTexts>(std::make_shared<i18n::Translator>(),
                                                      [] { return std::string("en"); });
    d.llmProfile = [] { return data::LlmProfile{"de", "B1", "en"}; };
    // Reads the profiles table on each call, so it follows the database rather than a fixed list.
    d.profileIds = [this] {
      std::vector<std::int64_t> ids;
      for (const auto& row : data::listProfiles(*db)) ids.push_back(row.id);
      return ids;
    };
    d.loadModel = [] { return std::string("test/model"); };
    // Counts writes so a test can see the action is saved only when it changes.
    d.saveChatAction = [this](const std::string& action) {
      chosenAction = action;
      ++actionSaves;
    };
    d.loadChatAction = [this] { return chosenAction; };
    // Copies the harness's access; only Kind::Ok gets a model handle aimed at the fake's base URL,
    // so the other kinds give the operation no service to reach.
    d.resolveAccess = [this](const std::string& model) {
      llm::LlmAccess resolved = access;
      if (resolved.kind == llm::LlmAccess::Kind::Ok) {
        resolved.model =
            llm::ModelHandle{model, service.baseUrl(), "sk-test", llm::LlmTransport::Direct};
      }
      return resolved;
    };
    // Calls the real llm::askQuestion, then runs afterAnswer while the answer is back but not yet
    // pushed, so a test can change the chat in that window.
    d.askQuestion = [this](const llm::AskQuestionRequest& request) {
      auto answer = llm::askQuestion(request);
      if (afterAnswer) afterAnswer();
      return answer;
    };
    d.saveCorrection = [this](const std::string& original, const llm::text::CheckResult& result,
                              std::int64_t profileId, const data::SaveCorrectionOptions& options) {
      return data::saveCorrection(*db, original, result, profileId, options);
    };
    d.saveChatSource = [this](const data::ChatSourceMessage& target, std::int64_t profileId,
                              const std::string& targetLang, const std::string& meaningLang,
                              const std::string& key, const data::BoundaryToken& token) {
      return data::saveChatSource(*db, target, profileId, targetLang, meaningLang, key, token);
    };
    d.deleteVocabularyGap = [this](std::int64_t id) { data::deleteVocabularyGap(*db, id); };
    d.saveLlmRequest = [this](const std::string& model, const llm::LlmUsage& usage,
                              std::int64_t profileId, const data::BoundaryToken& token) {
      // The status is fixed to "success"; the failure test checks that a failed request leaves no
      // row at all.
      data::saveLlmRequest(*db, model, usage, "success", profileId, token);
    };
    d.refreshCredits = [] {};
    // Locked because the late-answer test emits from the sender thread while emitted() may read
    // from the test thread.
    d.emit = [this](const std::string& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    };
    // Runs each job at once on the calling thread.
    d.runInBackground = [](std::function<void()> job) { job(); };
    d.newUuid = [] { return data::newUuid(); };
    d.timeout = timeout;
    // deps is copied into ChatOperations only when operations() first builds it, so tests change
    // deps fields before that call, or reset ops afterwards.
    deps = d;
  }

  ChatOperations& operations() {
    // Built lazily from deps on first use and reused after that.
    if (!ops) ops = std::make_unique<ChatOperations>(deps);
    return *ops;
  }

  void answerWith(const json& content) {
    service.enqueue(ChatServiceFake::completion(content.dump()));
  }
  // holdUntilReleased makes the fake wait for release() before answering, leaving the request in
  // flight.
  void holdAnswer(const json& content) {
    auto answer = ChatServiceFake::completion(content.dump());
    answer.holdUntilReleased = true;
    service.enqueue(std::move(answer));
  }
  // Sets the draft and sends it; a notice whose toJson is null carries no toast or error.
  ChatNotice send(const std::string& draft, const std::string& action = "ask") {
    store->setDraft(draft);
    return operations().send(action);
  }
  std::vector<ChatMessage::Role> roles() const {
    std::vector<ChatMessage::Role> out;
    for (const auto& m : store->messages()) out.push_back(m.role);
    return out;
  }
  std::int64_t rows(const std::string& table) {
    return scalarInt(*db, "SELECT count(*) FROM " + table);
  }
  std::vector<std::string> emitted() {
    std::lock_guard lock(mutex);
    return events;
  }
  // First assistant message id in the selected thread, or 0 when there is none; callers assert it
  // is not 0.
  std::int64_t lastAssistantId() const {
    for (const auto& m : store->messages()) {
      if (m.role == ChatMessage::Role::Assistant) return m.id;
    }
    return 0;
  }

  // Declared before dir and db, so the fake and the temporary directory exist before the
  // constructor body opens the database.
  ChatServiceFake service;
  data::testing::TempDir dir;
  std::shared_ptr<data::Connection> db;
  std::int64_t first = 0;
  std::int64_t second = 0;
  // A test that replaces the store must also put the new one into deps.store before operations()
  // is first called.
  std::shared_ptr<ChatThreadStore> store = std::make_shared<ChatThreadStore>();
  // Starts as Kind::Ok; tests change kind and error to simulate access problems.
  llm::LlmAccess access{llm::LlmAccess::Kind::Ok, std::nullopt, llm::LlmTransport::Direct, {}, {}};
  std::function<void()> afterAnswer;
  // Default time-out of 30 seconds; the time-out row lowers it to 300 ms.
  std::chrono::milliseconds timeout{30'000};
  std::string chosenAction;
  int actionSaves = 0;
  std::mutex mutex;
  std::vector<std::string> events;
  ChatDependencies deps;
  std::unique_ptr<ChatOperations> ops;
};

// Inherits the harness so tests reach its members directly; the late-answer test builds a fresh
// ChatHarness for each row instead.
class ChatOperationsTest : public ::testing::Test, public ChatHarness {};

TEST_F(ChatOperationsTest, AnAnswerIsPushedWithItsSlotsAndItsCallIsRecorded) {
  answerWith(askAnswer());
  // The surrounding spaces are trimmed before the text is stored and sent.
  EXPECT_EQ(send("  Was heißt Hund?  ").toJson(), nullptr);
  using R = ChatMessage::Role;
  EXPECT_EQ(roles(), (std::vector<R>{R::User, R::Assistant}));
  const auto messages = store->messages();
  EXPECT_EQ(messages[0].text, "Was heißt Hund?");
  EXPECT_EQ(messages[1].question, "Was heißt Hund?");
  // One save slot for each of the two variants, the blank one included.
  EXPECT_EQ(messages[1].saved.size(), 2u);
  // No learnerCorrection in the answer, so there is nothing to save as a correction.
  EXPECT_FALSE(messages[1].correctionSave);
  EXPECT_EQ(store->draft(), "");
  EXPECT_FALSE(store->sending());
  EXPECT_EQ(chosenAction, "ask");
  EXPECT_EQ(rows("llm_requests"), 1);
  // The note only praised the question.
  EXPECT_EQ(store->toJson()["messages"][1]["note"], nullptr);
}

// The views draw each snapshot: a send brings the question with "sending", then the
// answer with the end of sending in one; the action is written only when it changed.
TEST_F(ChatOperationsTest, ASendPublishesTwoSnapshotsAndSavesOnlyAChangedAction) {
  // Records every snapshot the store publishes during a send.
  std::vector<json> published;
  store->setListener(
      [&](const std::string&, std::uint64_t, const json& state) { published.push_back(state); });
  struct Turn {
    std::string action;
    int savesAfter;
  };
  // The first "ask" is a change from the empty action (1 save), the second repeats it (still 1),
  // and "translate" changes it again (2 saves).
  for (const auto& [action, savesAfter] : {Turn{"ask", 1}, Turn{"ask", 1}, Turn{"translate", 2}}) {
    published.clear();
    answerWith(askAnswer());
    send("Was heißt Hund?", action);
    // Exactly two publishes per send: the question with sending on, then the answer with sending
    // off.
    ASSERT_EQ(published.size(), 2u) << action;
    EXPECT_EQ(published[0]["sending"], true);
    EXPECT_EQ(published[0]["messages"].back()["role"], "user");
    EXPECT_EQ(published[1]["sending"], false);
    EXPECT_EQ(published[1]["messages"].back()["role"], "assistant");
    EXPECT_EQ(actionSaves, savesAfter) << action;
    EXPECT_EQ(chosenAction, action);
  }
  store->setListener(nullptr);
}

TEST_F(ChatOperationsTest, BadInputIsRefusedAndTheDraftKept) {
  // "shout" is not a known action, so the send throws before touching the draft.
  EXPECT_THROW(send("Hallo", "shout"), ChatInputError);
  EXPECT_EQ(store->draft(), "Hallo");

  // 501 ASCII characters, one more than the 500-unit limit.
  const std::string over(501, 'a');
  EXPECT_THROW(send(over), ChatInputError);
  EXPECT_EQ(store->draft(), over);
  EXPECT_TRUE(store->messages().empty());
  EXPECT_EQ(service.requests().size(), 0u);

  // 500 UTF-16 units are sent; "ä" counts one.
  answerWith(askAnswer());
  // 498 + 1 + 1 = 500 UTF-16 units, exactly the limit, although "ä" is two bytes in UTF-8, making
  // the string 501 bytes.
  const std::string atLimit = std::string(498, 'a') + "ä" + "?";
  send(atLimit);
  ASSERT_EQ(service.requests().size(), 1u);

  // Blank drafts do nothing.
  send("   \n ");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ChatOperationsTest, AccessProblemsAskForSettings) {
  struct Row {
    llm::LlmAccess::Kind kind;
    std::string text;
  };
  const std::vector<Row> rows = {
      {llm::LlmAccess::Kind::NoApiKey, "no API key"},
      {llm::LlmAccess::Kind::KeyringError, "keyring"},
      {llm::LlmAccess::Kind::NoSession, "session"},
  };
  for (const auto& row : rows) {
    // Each row starts from an empty thread, so the thread holds only this row's question and
    // error.
    store->clear();
    access.kind = row.kind;
    access.error = "locked";
    send("Was heißt Hund?");
    const auto messages = store->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].role, ChatMessage::Role::Error);
    EXPECT_TRUE(messages[1].auth);
    EXPECT_FALSE(store->sending());
  }
  // No row reached the fake, since only Ok access gets a model handle.
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(ChatOperationsTest, ModelFailuresShowAsTheTableSays) {
  // A refused input is a toast, not a message.
  const auto refused = send("https://example.com/hund");
  EXPECT_FALSE(refused.toast.empty());
  EXPECT_EQ(roles().size(), 1u);

  // Out of credits: an error message in the thread.
  store->clear();
  // 402 from the service stands for exhausted credits.
  service.enqueue(ChatServiceFake::status(402));
  send("Was heißt Hund?");
  ASSERT_EQ(roles().size(), 2u);
  EXPECT_EQ(store->messages()[1].role, ChatMessage::Role::Error);
  EXPECT_EQ(rows("llm_requests"), 0) << "a failed chat request stores no record";
}

// A request whose answer is held by the service meets something that ends it before the
// answer comes. Only the time-out has a word for the learner; nothing is ever stored.
TEST_F(ChatOperationsTest, LateAnswersAreDroppedAndOnlyTheTimeOutSpeaks) {
  // Each row is something that meets a request the fake is holding, and the error texts it should
  // leave behind.
  struct Row {
    std::string name;
    std::function<void(ChatHarness&)> meet;
    bool timeout;
    std::vector<std::string> errorTexts;  // what the sending thread shows afterwards
  };
  const std::vector<Row> rowsTable = {
      {"profile switch", [](auto& t) { t.store->selectProfile(t.second); }, false, {}},
      {"account change",
       [](auto& t) {
         data::setBoundaryToken("user-b", 1);
         t.store->setAccount("user-b", 1);
       },
       false,
       {}},
      {"close", [](auto& t) { t.operations().close(); }, false, {}},
      {"stop", [](auto& t) { t.operations().stop(); }, false, {}},
      {"time-out", [](auto&) {}, true, {kNoConnection}},
  };
  for (const auto& row : rowsTable) {
    SCOPED_TRACE(row.name);
    ChatHarness t;
    // Set before operations() creates ChatOperations, which takes its copy of deps then.
    if (row.timeout) t.deps.timeout = std::chrono::milliseconds(300);
    t.holdAnswer(askAnswer({{"learnerCorrection", learnerError()}}));
    t.store->setDraft(kLearnerText);
    // send blocks until the request ends, so it runs on its own thread.
    std::thread sender([&] { t.operations().send("check"); });
    // Waits until the fake has the request, so meet acts on a request in flight.
    ASSERT_TRUE(t.service.waitForRequests(1));
    row.meet(t);
    // For the time-out row the test does nothing and lets the 300 ms run out while the answer is
    // held.
    if (!row.timeout) {
      // Stop, close, a switch and an account change end the request at once.
      EXPECT_FALSE(t.store->sending());
      // Frees the held answer so it can arrive late and be dropped.
      t.service.release();
    }
    sender.join();
    // Released again after the join, which also frees the held answer in the time-out row.
    t.service.release();

    EXPECT_FALSE(t.store->sending());
    std::vector<std::string> errors;
    bool answered = false;
    // Both profiles are searched because the switch row leaves profile 2 selected.
    for (auto profile : {t.first, t.second}) {
      t.store->selectProfile(profile);
      for (const auto& m : t.store->messages()) {
        if (m.role == ChatMessage::Role::Error) errors.push_back(m.text);
        if (m.role == ChatMessage::Role::Assistant) answered = true;
      }
    }
    EXPECT_FALSE(answered);
    EXPECT_EQ(errors, row.errorTexts);
    EXPECT_EQ(t.rows("corrections"), 0);
    EXPECT_EQ(t.rows("llm_requests"), 0);
    // Undoes the account row's global token so the next row and test start signed out.
    data::setBoundaryToken(std::nullopt, 0);
  }
}

TEST_F(ChatOperationsTest, ASwitchBetweenTheAnswerAndThePushDropsTheAnswer) {
  answerWith(askAnswer({{"learnerCorrection", learnerError()}}));
  // Switches profile after the answer came back but before ChatOperations pushes it.
  afterAnswer = [this] { store->selectProfile(second); };
  store->setDraft(kLearnerText);
  operations().send("check");
  // Profile 2's thread is empty: the answer was not pushed into the chat that is now selected.
  EXPECT_TRUE(store->messages().empty());
  store->selectProfile(first);
  // Profile 1 keeps only the question; the answer, its correction and its usage record are
  // dropped.
  EXPECT_EQ(roles(), std::vector<ChatMessage::Role>{ChatMessage::Role::User});
  EXPECT_EQ(rows("corrections"), 0);
  EXPECT_EQ(rows("llm_requests"), 0);
}

TEST_F(ChatOperationsTest, ALearnerErrorIsStoredOnceAsAskCheckAlsoWhenRetried) {
  answerWith(askAnswer({{"learnerCorrection", learnerError()}}));
  send(kLearnerText, "check");
  const auto id = lastAssistantId();
  ASSERT_NE(id, 0);
  EXPECT_EQ(store->message(id)->correctionSave->state, "saved");
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM corrections WHERE source_app = 'ask-check'"), 1);
  // One "ask-result" event for the stored correction.
  EXPECT_EQ(emitted(), std::vector<std::string>{"ask-result"});

  // A retry with the same event id (a save whose answer was lost) stores nothing new.
  store->updateMessage(id, [](ChatMessage& m) {
    m.correctionSave->state = "error";
    return true;
  });
  operations().saveCorrection(id);
  EXPECT_EQ(store->message(id)->correctionSave->state, "saved");
  EXPECT_EQ(rows("corrections"), 1);
}

TEST_F(ChatOperationsTest, ACorrectionForAnotherAccountIsNotStored) {
  answerWith(askAnswer({{"learnerCorrection", learnerError()}}));
  // Runs the background job only after switching the account, so the save meets a chat from the
  // old account.
  deps.runInBackground = [this](std::function<void()> job) {
    // The account changes before the background save runs.
    data::setBoundaryToken("user-b", 1);
    store->setAccount("user-b", 1);
    job();
  };
  send(kLearnerText, "check");
  EXPECT_EQ(rows("corrections"), 0);
  // The account change dropped every thread, so the snapshot shows no messages.
  EXPECT_EQ(store->toJson()["messages"].size(), 0u) << "the threads went with the account";
  data::setBoundaryToken(std::nullopt, 0);
}

TEST_F(ChatOperationsTest, SavingAndRemovingAVariantLeavesNoRowAndEmitsBoth) {
  answerWith(askAnswer());
  send("Was heißt Hund?");
  const auto id = lastAssistantId();

  // Slot 0 saves the first variant as a vocabulary gap; saved[0] then holds that row's id.
  operations().toggleSave(id, 0);
  const auto saved = store->message(id)->saved[0];
  ASSERT_TRUE(saved);
  EXPECT_EQ(rows("vocabulary_gaps"), 1);
  EXPECT_EQ(store->toJson()["savedCount"], 1);
  // The practice launch lists the saved row as its source, by the same id.
  EXPECT_EQ(store->toJson()["practiceLaunch"]["sources"][0]["id"], *saved);

  // The slot may also be given as a numeric string; toggling a saved slot removes its row.
  operations().toggleSave(id, "0");
  EXPECT_FALSE(store->message(id)->saved[0]);
  EXPECT_EQ(rows("vocabulary_gaps"), 0);
  // One event for the save and one for the removal.
  EXPECT_EQ(emitted(), (std::vector<std::string>{"ask-result", "ask-result"}));

  // The word slot saves the learning unit; a blank variant has no target.
  operations().toggleSave(id, "word");
  EXPECT_TRUE(store->message(id)->savedWord);
  // Slot 1 is the blank variant, so nothing is saved and only the word's row exists.
  operations().toggleSave(id, 1);
  EXPECT_FALSE(store->message(id)->saved[1]);
  EXPECT_EQ(rows("vocabulary_gaps"), 1);
}

TEST_F(ChatOperationsTest, UnknownSlotsAreErrorsAndStaleMessagesDoNothing) {
  answerWith(askAnswer());
  send("Was heißt Hund?");
  const auto id = lastAssistantId();
  // Only "word" and the variant indexes 0 and 1 are valid slots here; other strings, out-of-range
  // numbers and null throw.
  for (const json& slot : {json("words"), json(2), json(-1), json("1x"), json(nullptr)}) {
    SCOPED_TRACE(slot.dump());
    EXPECT_THROW(operations().toggleSave(id, slot), ChatInputError);
  }
  // After close the old message id is stale, so toggleSave returns an empty notice and writes
  // nothing.
  operations().close();
  EXPECT_EQ(operations().toggleSave(id, 0).toJson(), nullptr);
  EXPECT_EQ(rows("vocabulary_gaps"), 0);
}

TEST_F(ChatOperationsTest, ASaveFailureIsAToastWhileTheOriginIsSavable) {
  answerWith(askAnswer());
  send("Was heißt Hund?");
  const auto id = lastAssistantId();
  // A returned id of 0 is read as a failed save.
  deps.saveChatSource = [](auto&&...) -> std::int64_t { return 0; };
  // Drops the cached ChatOperations so the next call builds one with the replaced dependency.
  ops.reset();
  EXPECT_EQ(operations().toggleSave(id, 0).toastKey, "unit.saveFailed");
  EXPECT_FALSE(store->message(id)->saved[0]);
  // The slot is freed again after the failure, so it can be tried once more.
  EXPECT_TRUE(store->message(id)->busySlots.empty());
}

TEST_F(ChatOperationsTest, EarlierAnswersAreReplayedInTheirOwnOrder) {
  answerWith(askAnswer());
  answerWith(askAnswer());
  send("Was heißt Hund?");
  send("Und Katze?");
  // The second request's body carries the first exchange as earlier messages.
  const auto bodies = service.requestBodies();
  ASSERT_EQ(bodies.size(), 2u);
  const auto& messages = bodies[1]["messages"];
  std::string replayed;
  for (const auto& m : messages) {
    if (m["role"] == "assistant")
      replayed = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
  }
  // The fake's answer text is json's dump, whose keys come out sorted (learningUnit first), so a
  // replay starting with reply shows the assistant turn is written in its own key order rather
  // than the received text.
  EXPECT_EQ(replayed.rfind(R"({"reply":"It means dog.","learningUnit":)", 0), 0u) << replayed;
}

TEST_F(ChatOperationsTest, AQuestionAfterAnIdleHourStartsAFreshThread) {
  auto now = std::chrono::system_clock::now();
  // A store on an injected clock; deps.store must point at it before operations() is first called.
  store = std::make_shared<ChatThreadStore>([&now] { return now; });
  deps.store = store;
  store->pruneProfiles({first, second});
  store->selectProfile(first);
  answerWith(askAnswer());
  answerWith(askAnswer());
  send("Was heißt Hund?");
  now += std::chrono::minutes(61);
  // A push at 61 minutes neither resets the thread nor counts as activity.
  store->push(ChatMessage::user("", "ask"));  // no action: a push is not a send
  now += std::chrono::minutes(61);
  // 122 minutes after the last send, so this send first resets the thread.
  send("Und Katze?");
  const auto messages = store->messages();
  // Only the new question and its answer remain; the earlier messages, the pushed empty one
  // included, are gone.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Und Katze?");
}

TEST_F(ChatOperationsTest, ALookUpIsTakenIntoTheChatOnlyWhenWellFormedAndCurrent) {
  // The origin of the chat that is selected now, as JSON in the hand-over payload.
  const auto origin = toJson(*store->origin({"de", "B1", "en"}));
  const json result = {{"reply", "A big dog."},
                       {"translation", "big dog"},
                       {"variants", json::array({{{"text", "Ein großer Hund."},
                                                  {"translation", "A big dog."},
                                                  {"formality", "neutral"}}})},
                       {"notes", "masculine"},
                       {"practiceCandidates", json::array()}};
  const json good = {{"question", "großer Hund"}, {"result", result}, {"origin", origin}};

  struct Row {
    std::string name;
    std::function<void(json&)> spoil;
  };
  // Each row spoils one part of an otherwise good payload; every one must be refused.
  const std::vector<Row> bad = {
      {"not an object", [](json& p) { p = json::array(); }},
      {"blank question", [](json& p) { p["question"] = " "; }},
      {"result without reply", [](json& p) { p["result"].erase("reply"); }},
      {"variants not a list", [](json& p) { p["result"]["variants"] = "x"; }},
      {"origin missing", [](json& p) { p.erase("origin"); }},
      {"origin of another generation", [](json& p) { p["origin"]["generation"] = 99; }},
      {"origin of another profile", [](json& p) { p["origin"]["profileId"] = 99; }},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.name);
    auto payload = good;
    row.spoil(payload);
    EXPECT_FALSE(operations().startFromLookup(payload));
  }
  EXPECT_TRUE(store->messages().empty());

  // An earlier message, which the hand-over replaces.
  store->push(ChatMessage::user("vorher", "ask"));
  EXPECT_TRUE(operations().startFromLookup(good));
  const auto messages = store->messages();
  ASSERT_EQ(messages.size(), 2u);
  // The thread now holds the looked-up question and its answer, not "vorher".
  EXPECT_EQ(messages[0].operation, "lookup");
  // practiceCandidates is dropped from the answer that is kept.
  EXPECT_EQ(messages[1].result.contains("practiceCandidates"), false);
  // One save slot for the single variant.
  EXPECT_EQ(messages[1].saved.size(), 1u);
  // The word slot of a look-up is the looked-up text with its translation.
  operations().toggleSave(messages[1].id, "word");
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM vocabulary_gaps WHERE query_text = 'großer Hund'"),
            1);
  // The same payload again belongs to a chat that is gone now.
  EXPECT_FALSE(operations().startFromLookup(good));
}

TEST_F(ChatOperationsTest, AWordTheCardSavedShowsSavedInTheChatAndIsNotSavedTwice) {
  const auto origin = toJson(*store->origin({"de", "B1", "en"}));
  const json result = {
      {"reply", "A big dog."},
      {"translation", "big dog"},
      {"variants",
       json::array(
           {{{"text", "Ein großer Hund."}, {"translation", "A big dog."}, {"formality", "neutral"}},
            {{"text", "Ein Riesenhund."},
             {"translation", "A huge dog."},
             {"formality", "informal"}}})}};
  // The card saved the first variant as a learning unit before the hand-over.
  const auto cardId =
      data::saveLearningUnit(*db, {{"text", "Ein großer Hund."}, {"meaning", "A big dog."}},
                             store->origin({"de", "B1", "en"})->profileId, "de", "en", "card:1");
  // Text in the saved list is trimmed before matching variant 0; the second entry matches no
  // variant and its id is not a number.
  const json payload = {{"question", "großer Hund"},
                        {"result", result},
                        {"origin", origin},
                        {"saved", json::array({{{"text", " Ein großer Hund. "}, {"id", cardId}},
                                               {{"text", "x"}, {"id", "not a number"}}})}};
  ASSERT_TRUE(operations().startFromLookup(payload));
  auto answer = store->messages()[1];
  EXPECT_EQ(answer.saved[0], std::optional<std::int64_t>(cardId));
  EXPECT_EQ(answer.saved[1], std::nullopt);
  // No saved entry is the look-up's word, so the word slot stays unsaved.
  EXPECT_EQ(answer.savedWord, std::nullopt);

  // A second save of the same unit from the chat (no id carried) answers the card's row.
  store->updateMessage(answer.id, [](ChatMessage& m) {
    m.saved[0].reset();
    return true;
  });
  // Saving the same unit again returns the card's existing row instead of adding one.
  operations().toggleSave(answer.id, 0);
  EXPECT_EQ(store->messages()[1].saved[0], std::optional<std::int64_t>(cardId));
  EXPECT_EQ(
      scalarInt(*db, "SELECT count(*) FROM vocabulary_gaps WHERE query_text = 'Ein großer Hund.'"),
      1);
}

}  // namespace
}  // namespace quorvo::chat
