/*
 * Checks LookupFlow through fakes. A fake clipboard and keyboard supply the selection, and
 * FlowRequests on a manual timer tracks which request is current and when it times out. A
 * recording notifier and recording events capture what the user sees. Lambdas in
 * LookupFlowDependencies record tray statuses, model calls, saved requests and profile switches in
 * fixture fields guarded by mutex_ or held in atomics. The tests cover a shown card, every failure
 * path, a newer press, a stale chat state, a switch by language, a failing tray, a selection that
 * is not UTF-8 and a press while a result is applied.
 */
#include "core/lookup/lookup_flow.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_keyboard.h"
#include "platform/fake/recording_notifier.h"
#include "unit/correction/correction_test_support.h"
#include "unit/tray/log_capture.h"

namespace quorvo::lookup {
namespace {

using namespace std::chrono_literals;
using correction::ClipboardCapture;
using correction::FlowRequests;
using nlohmann::json;
using platform::fake::FakeClipboard;
using platform::fake::FakeKeyboard;
using platform::fake::RecordingNotifier;
using Result = llm::LlmOperationResult<json>;

// A canned model answer, reused below to build the expected event payload.
json lookupData() {
  return {{"reply", "A fruit."},
          {"translation", "Apfel"},
          {"variants", json::array({{{"formality", "neutral"}, {"text", "der Apfel"}}})},
          {"practiceCandidates", json::array({{{"text", "Apfel"}, {"meaning", "apple"}}})}};
}

// The 12 total tokens show up in the saved call "success 12 1".
Result okResult(json data = lookupData()) {
  llm::LlmUsage usage;
  usage.totalTokens = 12;
  return Result::ok(std::move(data), usage);
}

// Only hasActivePractice can be set by a test; isFinalizing always answers false.
class PracticeFlag : public correction::ProfileSwitchGuard {
 public:
  bool hasActivePractice() const override { return active; }
  bool isFinalizing() const override { return false; }
  bool active = false;
};

class LookupFlowTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The log capture stays installed for the whole test; TearDown removes the sink by installing
    // null.
    logs_ = quorvo::testing::LogCapture::install();
    // "mine" stands for the user's own clipboard, which each test expects unchanged once the flow
    // ends. "apple" is the selected text.
    clipboard_->setText("mine");
    keyboard_->select("apple");
    // Profile 1 is German at B1 and profile 2 is Spanish at A2, both with "en" as the fourth
    // field.
    profiles_ = {{1, "de", "B1", "en"}, {2, "es", "A2", "en"}};
  }
  void TearDown() override { logs::installSink(nullptr); }

  // An unknown id gives a default-constructed profile.
  data::LlmProfile llmProfileOf(std::int64_t id) {
    for (const auto& row : profiles_) {
      if (row.id == id) return {row.langCode, row.level, "en"};
    }
    return {};
  }

  LookupFlowDependencies dependencies() {
    LookupFlowDependencies deps;
    deps.capture = capture_;
    deps.requests = requests_;
    deps.notifier = notifier_;
    deps.events = events_;
    deps.texts = std::make_shared<correction::FlowTexts>(std::make_shared<i18n::Translator>(),
                                                         [] { return std::string("en"); });
    deps.switchGuard = guard_;
    // With no active profile there is no origin. Otherwise the origin records the profile id and
    // the current generation, and isCurrent compares both. A profile switch or a generation bump
    // during the call therefore makes the answer stale.
    deps.chat.origin = [this](const data::LlmProfile&) -> std::optional<LookupOrigin> {
      std::lock_guard lock(mutex_);
      if (!active_) return std::nullopt;
      return LookupOrigin{*active_, {{"profileId", *active_}, {"generation", generation_}}};
    };
    deps.chat.isCurrent = [this](const LookupOrigin& origin) {
      std::lock_guard lock(mutex_);
      return active_ == origin.profileId && origin.value["generation"] == generation_;
    };
    // The answer ignores the origin and ids; false stands for the starting profile being deleted.
    deps.chat.canSave = [this](const LookupOrigin&, const std::vector<std::int64_t>&) {
      return canSave_;
    };
    // When trayFails_ is set, the throw comes before anything is recorded, so the tray log stays
    // empty.
    deps.setTrayStatus = [this](const std::string& status) {
      if (trayFails_) throw std::runtime_error("tray gone");
      std::lock_guard lock(mutex_);
      tray_.push_back(status);
    };
    // The "notice: " prefix lets the failure table tell a notice from a status in the same list.
    deps.showTrayNotice = [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      tray_.push_back("notice: " + reason);
    };
    deps.showPopup = [this] { ++popups_; };
    deps.loadModel = [] { return std::string("test/model"); };
    deps.interfaceLanguage = [] { return std::string("en"); };
    deps.profiles = [this] { return profiles_; };
    // A switch also bumps the generation, so an origin taken before the switch no longer counts as
    // current.
    deps.switchProfile = [this](std::int64_t id) {
      std::lock_guard lock(mutex_);
      switchedTo_.push_back(id);
      active_ = id;
      ++generation_;
    };
    // Every model id resolves to the kind in accessKind_, which the failure rows set to NoApiKey,
    // NoSession or KeyringError.
    deps.resolveAccess = [this](const std::string& modelId) {
      llm::LlmAccess access;
      access.kind = accessKind_;
      access.model = llm::ModelHandle{modelId, "http://127.0.0.1:1", "key"};
      return access;
    };
    // The request is recorded under the lock, but ask_ runs after it is released. ask_ may lock
    // mutex_ itself, as the chat-state test does, and std::mutex is not recursive.
    deps.askQuestion = [this](const llm::AskQuestionRequest& request) {
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(request);
      }
      return ask_(request);
    };
    // Each saved request is recorded as status, total tokens and profile id.
    deps.saveLlmRequest = [this](const std::string&, const llm::LlmUsage& usage,
                                 const std::string& status, std::int64_t profileId,
                                 const data::BoundaryToken&) {
      std::lock_guard lock(mutex_);
      calls_.push_back(status + " " + std::to_string(usage.totalTokens) + " " +
                       std::to_string(profileId));
    };
    deps.writeToken = [] { return data::BoundaryToken{}; };
    deps.refreshCredits = [this] { ++creditRefreshes_; };
    // Start and stop move one counter in opposite directions, so 0 at the end means every start
    // was matched by a stop.
    deps.startKeepalive = [this] { ++keepalive_; };
    deps.stopKeepalive = [this] { --keepalive_; };
    deps.openSettingsPage = [this] { ++settingsOpened_; };
    return deps;
  }

  // Builds a new flow from the current fixture fields each time and looks up with the active
  // profile. active_ must be set, since it is dereferenced.
  void run() {
    LookupFlow flow(dependencies());
    flow.lookupSelection(*active_, llmProfileOf(*active_));
  }

  std::vector<std::string> notifications() const {
    std::vector<std::string> out;
    for (const auto& n : notifier_->shown()) out.push_back(n.body);
    return out;
  }

  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  // The keyboard shares the clipboard, so copying the selection goes through the same clipboard
  // whose "mine" text is checked.
  std::shared_ptr<FakeKeyboard> keyboard_ = std::make_shared<FakeKeyboard>(clipboard_);
  std::shared_ptr<ClipboardCapture> capture_ =
      std::make_shared<ClipboardCapture>(clipboard_, keyboard_);
  std::shared_ptr<correction::testing::ManualFlowTimer> timer_ =
      std::make_shared<correction::testing::ManualFlowTimer>();
  // Requests take their time-outs from the manual timer, which moves only when a test advances it.
  std::shared_ptr<FlowRequests> requests_ = std::make_shared<FlowRequests>(timer_);
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<correction::testing::RecordingEvents> events_ =
      std::make_shared<correction::testing::RecordingEvents>();
  std::shared_ptr<PracticeFlag> guard_ = std::make_shared<PracticeFlag>();
  std::shared_ptr<quorvo::testing::LogCapture> logs_;

  std::vector<data::ProfileRow> profiles_;
  std::optional<std::int64_t> active_ = 1;
  std::int64_t generation_ = 0;
  bool canSave_ = true;
  bool trayFails_ = false;
  llm::LlmAccess::Kind accessKind_ = llm::LlmAccess::Kind::Ok;
  // By default every question succeeds with the canned answer.
  std::function<Result(const llm::AskQuestionRequest&)> ask_ = [](const auto&) {
    return okResult();
  };

  std::mutex mutex_;
  std::vector<std::string> tray_;
  std::vector<llm::AskQuestionRequest> asked_;
  std::vector<std::string> calls_;
  std::vector<std::int64_t> switchedTo_;
  std::atomic<int> popups_ = 0;
  std::atomic<int> keepalive_ = 0;
  std::atomic<int> creditRefreshes_ = 0;
  std::atomic<int> settingsOpened_ = 0;
};

// An English word while only German and Spanish profiles exist: looked up in the
// active profile's terms, shown as a card; nothing pasted, nothing switched.
TEST_F(LookupFlowTest, AForeignWordIsExplainedOnTheCardAndNothingIsPasted) {
  // A successful look-up sets processing then success, leaves the clipboard and profile alone, and
  // shows one popup. It refreshes credits once and saves one request for profile 1. It emits
  // lookup-result before popup-shown.
  run();
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "success"}));
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_TRUE(switchedTo_.empty());
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(popups_, 1);
  EXPECT_EQ(keepalive_, 0);
  EXPECT_EQ(creditRefreshes_, 1);
  EXPECT_EQ(calls_, std::vector<std::string>{"success 12 1"});
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].operation, "lookup");
  EXPECT_EQ(asked_[0].question, "apple");
  EXPECT_TRUE(asked_[0].history.empty());
  EXPECT_EQ(asked_[0].profile.langCode, "de");
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"lookup-result", "popup-shown"}));
  // The payload carries the origin from chat.origin and the German profile's language, both as
  // target and as query language.
  const json expected = {{"origin", {{"profileId", 1}, {"generation", 0}}},
                         {"original", "apple"},
                         {"reply", "A fruit."},
                         {"translation", "Apfel"},
                         {"variants", lookupData()["variants"]},
                         {"practiceCandidates", lookupData()["practiceCandidates"]},
                         {"profileId", 1},
                         {"targetLang", "de"},
                         {"queryLang", "de"},
                         {"meaningLang", "en"}};
  EXPECT_EQ(events_->events().front().second, expected);
  // The flow no longer counts as applying once the look-up ends.
  EXPECT_FALSE(requests_->isApplying());
}

// Every way a look-up ends without a card: what the user is told and where the tray ends.
TEST_F(LookupFlowTest, FailureTable) {
  // Builds an LLM error with an optional HTTP status. The status 402 is what the out-of-credits
  // row expects to be reported as out of credits.
  auto llmError = [](std::optional<int> status) {
    llm::LlmCallError error;
    error.kind = llm::LlmErrorKind::Unknown;
    error.statusCode = status;
    return Result::llmError(error);
  };
  struct Row {
    std::string name;
    std::function<void(LookupFlowTest&)> setUp;
    std::vector<std::string> tray;
    std::vector<std::string> notifications;
    int settingsOpened = 0;
  };
  // Each row gives its setup, the tray statuses in order, the notifications, and how often
  // Settings should open; only the two sign-in rows open it.
  const std::vector<Row> rows = {
      {"nothing selected", [](auto& t) { t.keyboard_->select(""); }, {"processing", "idle"}, {}},
      {"capture failed",
       [](auto& t) { t.keyboard_->failNext('c', "no keyboard"); },
       {"processing", "idle"},
       {}},
      {"no profile", [](auto& t) { t.active_.reset(); }, {"processing", "idle"}, {}},
      {"starting profile deleted", [](auto& t) { t.canSave_ = false; }, {"processing", "idle"}, {}},
      {"no API key",
       [](auto& t) { t.accessKind_ = llm::LlmAccess::Kind::NoApiKey; },
       {"processing", "error"},
       {"No API key configured. Set it in Settings."},
       1},
      {"no session",
       [](auto& t) { t.accessKind_ = llm::LlmAccess::Kind::NoSession; },
       {"processing", "error"},
       {"Session expired. Sign in again in Settings."},
       1},
      {"credential store unreadable",
       [](auto& t) { t.accessKind_ = llm::LlmAccess::Kind::KeyringError; },
       {"processing", "error"},
       {"Secure storage is unavailable. Restart the app and try again."}},
      {"too long",
       [](auto& t) {
         t.ask_ = [](const auto&) {
           llm::LlmValidationError error;
           error.kind = llm::LlmValidationError::Kind::SizeExceeded;
           error.userMessage = "Text is too long. Please shorten it.";
           return Result::validation(error);
         };
       },
       {"processing", "idle"},
       {"Text is too long. Please shorten it."}},
      {"refused by the gate",
       [](auto& t) { t.ask_ = [](const auto&) { return Result::rejected("url"); }; },
       {"processing", "idle"},
       {"URLs cannot be checked."}},
      {"out of credits",
       [llmError](auto& t) { t.ask_ = [llmError](const auto&) { return llmError(402); }; },
       {"processing", "error"},
       {"Out of credits. Buy more from Settings → Credits."}},
      {"unexpected failure",
       [](auto& t) {
         t.ask_ = [](const auto&) -> Result { throw std::runtime_error("socket closed"); };
       },
       {"processing", "error"},
       {"AI request failed. Try again."}},
      {"time-out during the call",
       [](auto& t) {
         t.ask_ = [&t](const llm::AskQuestionRequest& request) -> Result {
           // Moving the manual timer 30 seconds inside the call cancels the request's abort
           // signal, so throwIfCancelled throws. The user is then told there is no connection.
           t.timer_->advance(30000ms);
           request.abortSignal->throwIfCancelled();
           return okResult();
         };
       },
       {"processing", "error"},
       {"No connection. Check your network and try again."}},
  };
  // Each row twice: with a notification service, and on a desktop without one,
  // where the notification's text takes the place of the tray's final status.
  for (const bool serviceless : {false, true})
    for (const auto& row : rows) {
      // Each failure is reported with its row name and whether a notification service was present.
      SCOPED_TRACE(row.name + (serviceless ? " (no notification service)" : ""));
      LookupFlowTest& t = *this;
      // State changed by the previous row is reset. Fresh events and notifier objects are
      // installed, and dependencies() reads these fields when run builds the flow.
      t.tray_.clear();
      t.events_ = std::make_shared<correction::testing::RecordingEvents>();
      t.notifier_ = std::make_shared<RecordingNotifier>();
      t.notifier_->failAll(serviceless);
      t.keyboard_->select("apple");
      t.active_ = 1;
      t.canSave_ = true;
      t.accessKind_ = llm::LlmAccess::Kind::Ok;
      t.ask_ = [](const auto&) { return okResult(); };
      t.settingsOpened_ = 0;
      row.setUp(t);
      // run dereferences active_, so the no-profile row calls the flow directly with profile 1
      // while chat.origin answers nothing.
      if (!t.active_) {
        LookupFlow flow(dependencies());
        flow.lookupSelection(1, llmProfileOf(1));
      } else {
        run();
      }
      auto tray = row.tray;
      auto notified = row.notifications;
      // Without a notification service the last message becomes a tray notice in place of the
      // final status. For no API key the tray becomes processing, then "notice: No API key
      // configured. Set it in Settings.".
      if (serviceless && !notified.empty()) {
        tray.back() = "notice: " + notified.back();
        notified.clear();
      }
      EXPECT_EQ(t.tray_, tray);
      EXPECT_EQ(t.events_->names(), std::vector<std::string>{});
      EXPECT_EQ(t.settingsOpened_, row.settingsOpened);
      // Each row says exactly what it says, once, or nothing at all.
      EXPECT_EQ(notifications(), notified);
      EXPECT_EQ(t.clipboard_->text(), "mine");
      EXPECT_EQ(t.keepalive_, 0);
      EXPECT_FALSE(t.requests_->isApplying());
    }
}

// A newer press (the correct hotkey) while the look-up waits: the look-up shows nothing,
// sets no status and says nothing; the tray belongs to the newer flow.
TEST_F(LookupFlowTest, ANewerPressAbortsTheLookUpSilently) {
  CancellationTokenPtr newer;
  // Starting a newer flow request inside the call cancels this look-up's abort signal, so the
  // look-up throws and stops after processing.
  ask_ = [&](const llm::AskQuestionRequest& request) -> Result {
    newer = requests_->startFlowRequest();
    request.abortSignal->throwIfCancelled();
    return okResult();
  };
  run();
  EXPECT_EQ(tray_, std::vector<std::string>{"processing"});
  EXPECT_TRUE(events_->names().empty());
  EXPECT_TRUE(notifications().empty());
  // The newer request is still current afterwards, so the look-up's ending left it alone.
  EXPECT_TRUE(requests_->isCurrentFlowRequest(newer));
}

// A profile switch from the tray (or a new chat generation) while the model answers: the
// answer is dropped without a card or a notification and the tray returns to Ready.
TEST_F(LookupFlowTest, AChatStateChangedDuringTheCallDropsTheAnswer) {
  // Changing profile and generation under the lock while the model answers makes isCurrent false
  // for the look-up's origin.
  ask_ = [&](const llm::AskQuestionRequest&) {
    {
      std::lock_guard lock(mutex_);
      active_ = 2;
      ++generation_;
    }
    return okResult();
  };
  run();
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
  EXPECT_TRUE(events_->names().empty());
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(popups_, 0);
}

// A word in another profile's language switches to that profile and says so, except
// during practice, where it stays on the active profile without a word.
TEST_F(LookupFlowTest, AnotherProfilesLanguageSwitchesOutsidePracticeOnly) {
  // A Spanish sentence, the language of profile 2, while German profile 1 is active.
  keyboard_->select("la casa es muy grande y bonita");
  for (bool practice : {false, true}) {
    SCOPED_TRACE(practice ? "practice" : "no practice");
    active_ = 1;
    switchedTo_.clear();
    notifier_ = std::make_shared<RecordingNotifier>();
    events_ = std::make_shared<correction::testing::RecordingEvents>();
    asked_.clear();
    // The same selection runs once outside practice and once during practice.
    guard_->active = practice;
    run();
    ASSERT_EQ(asked_.size(), 1u);
    ASSERT_EQ(events_->names().size(), 2u);
    const auto payload = events_->events().front().second;
    if (practice) {
      EXPECT_TRUE(switchedTo_.empty());
      EXPECT_TRUE(notifications().empty());
      EXPECT_EQ(asked_[0].profile.langCode, "de");
      EXPECT_EQ(payload["profileId"], 1);
    } else {
      // Outside practice the flow switches to profile 2, says so once, asks in Spanish, and takes
      // the payload and origin from profile 2.
      EXPECT_EQ(switchedTo_, std::vector<std::int64_t>{2});
      ASSERT_EQ(notifications().size(), 1u);
      EXPECT_EQ(asked_[0].profile.langCode, "es");
      EXPECT_EQ(payload["profileId"], 2);
      EXPECT_EQ(payload["targetLang"], "es");
      EXPECT_EQ(payload["origin"]["profileId"], 2);
    }
  }
}

// A tray that cannot show a status neither ends the look-up nor leaves its request
// current.
TEST_F(LookupFlowTest, AFailingTrayDoesNotStopTheLookUp) {
  // Every tray status throws, yet the card is still shown and the failure is logged as a warning.
  trayFails_ = true;
  run();
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"lookup-result", "popup-shown"}));
  EXPECT_TRUE(logs_->has(logs::Level::Warn, "[lookup] failed to set tray status: tray gone"));
  // The request ended: a new look-up starts without a "new request" for a stale one.
  trayFails_ = false;
  tray_.clear();
  // With the tray working again, a second look-up shows a fresh processing then success, so the
  // first request had ended.
  run();
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "success"}));
}

// Bytes that are not UTF-8 in the selection are replaced, so the prompt can be built.
TEST_F(LookupFlowTest, ASelectionThatIsNotUtf8IsReplacedNotThrown) {
  // A lone 0xE9 byte is not valid UTF-8.
  keyboard_->select("caf\xE9 noir");
  run();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].question, "caf\xEF\xBF\xBD noir");
  // nlohmann::json's dump throws on invalid UTF-8 by default, so a clean dump shows the question
  // was already replaced with U+FFFD.
  EXPECT_NO_THROW((void)json(asked_[0].question).dump());
  EXPECT_EQ(events_->events().front().second["original"], "caf\xEF\xBF\xBD noir");
}

TEST_F(LookupFlowTest, APressWhileAResultIsAppliedIsIgnored) {
  // While a result is being applied, a press is ignored before any tray status is set or key chord
  // is sent, and only a debug line is logged.
  requests_->setApplying(true);
  run();
  EXPECT_TRUE(tray_.empty());
  EXPECT_TRUE(keyboard_->chords().empty());
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[lookup] a flow is applying, ignoring hotkey"));
}

}  // namespace
}  // namespace quorvo::lookup
