/*
 * Tests CorrectionFlow end to end against fake clipboard, keyboard, focus and notifier, a manual
 * timer and callbacks that record into fixture lists. dependencies() wires every callback to
 * fixture fields, and run() builds the flow once and calls correctSelection with the active
 * profile. Assertions read the fakes, the recorded lists, and the diagnostic records parsed from
 * the captured log. Tests that run several flows reinstall the log capture between runs, so
 * records() and terminal() see only the latest flow. Tests that swap a shared member first reset
 * flow_, so the next flow is built with the new member.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/correction/correction_flow.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_focus.h"
#include "platform/fake/fake_keyboard.h"
#include "platform/fake/recording_notifier.h"
#include "unit/correction/correction_test_support.h"
#include "unit/tray/log_capture.h"

namespace quorvo::correction {
namespace {

using namespace std::chrono_literals;
using llm::LlmOperationResult;
using llm::text::CheckResult;
using platform::fake::FakeClipboard;
using platform::fake::FakeFocus;
using platform::fake::FakeKeyboard;
using platform::fake::RecordingNotifier;
using Result = LlmOperationResult<CheckResult>;

constexpr const char* kEnglish = "I has a cat and it likes to sleep on the sofa all day long.";
constexpr const char* kCorrected = "I have a cat and it likes to sleep on the sofa all day long.";
constexpr const char* kGerman =
    "Ich habe eine Katze und sie schläft gern den ganzen Tag auf dem Sofa.";

CheckResult corrected(const std::string& text = kCorrected) {
  CheckResult result;
  result.perceived = "A cat that sleeps all day.";
  result.corrected = text;
  result.errors = {{"I has", "I have", "grammar", "Use have with I."}};
  result.confidence = 0.9;
  result.suggestions = {"I own a cat."};
  return result;
}

// Wraps the answer with usage totalling 15 tokens, which is where the "15" in "test/model success
// 15" comes from.
Result okResult(CheckResult result = corrected()) {
  llm::LlmUsage usage;
  usage.inputTokens = 10;
  usage.outputTokens = 5;
  usage.totalTokens = 15;
  return Result::ok(std::move(result), usage);
}

// Switch guard under test control: setting active makes it report a running practice, and the
// failure table shows this refusing a language switch. isFinalizing is always false here.
class GuardFlag : public ProfileSwitchGuard {
 public:
  bool hasActivePractice() const override { return active; }
  bool isFinalizing() const override { return false; }
  bool active = false;
};

class CorrectionFlowTest : public ::testing::Test {
 protected:
  // "mine" is the user's clipboard, which nearly every test expects back at the end. There are two
  // profiles, 1 for English and 2 for German, and profile 1 is active. The failure table calls
  // SetUp again for each row to restore this state and get a fresh log capture.
  void SetUp() override {
    logs_ = quorvo::testing::LogCapture::install();
    clipboard_->setText("mine");
    keyboard_->select(kEnglish);
    profiles_ = {{1, "en", "B1", "en"}, {2, "de", "B1", "en"}};
    active_ = {1, {"en", "B1", "en"}};
  }
  // The flow is destroyed before the capture it shares. The log sink is then removed, so nothing
  // logs into this fixture's capture after the test.
  void TearDown() override {
    flow_.reset();
    capture_.reset();
    logs::installSink(nullptr);
  }

  // Builds a fresh dependency set from the fixture's current members. The callbacks capture this
  // and read flags such as trayFails_ or accessKind_ at call time, so changing a flag after the
  // flow exists still takes effect. The shared pointers, by contrast, are copied now, so replacing
  // notifier_, requests_ or capture_ needs a new flow.
  CorrectionFlowDependencies dependencies() {
    CorrectionFlowDependencies deps;
    deps.capture = capture_;
    deps.requests = requests_;
    deps.focus = focus_;
    deps.notifier = notifier_;
    deps.events = events_;
    // The interface language is read from language_ on each use, so one fixture can check a notice
    // in several languages.
    deps.texts = std::make_shared<FlowTexts>(std::make_shared<i18n::Translator>(),
                                             [this] { return language_; });
    deps.switchGuard = guard_;
    // Throws when trayFails_ is set, to show that tray failures are logged and the flow goes on.
    // The lock is needed because concurrent flows push from two threads.
    deps.setTrayStatus = [this](const std::string& status) {
      if (trayFails_) throw std::runtime_error("tray gone");
      std::lock_guard lock(mutex_);
      tray_.push_back(status);
    };
    // Notices land in tray_ with a "notice: " prefix. In the failure table's serviceless mode, the
    // last notification is expected here in place of the final tray status.
    deps.showTrayNotice = [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      tray_.push_back("notice: " + reason);
    };
    // The hook runs before the count, so a throwing hook leaves popups_ unchanged.
    deps.showPopup = [this] {
      if (onShowPopup_) onShowPopup_();
      ++popups_;
    };
    deps.loadAutoPaste = [this] { return autoPaste_; };
    deps.loadShowPopup = [this] { return showPopup_; };
    deps.loadModel = [] { return std::string("test/model"); };
    deps.interfaceLanguage = [] { return std::string("en"); };
    // A throwing profile read ends the flow as "transport_failed unknown" with the generic notice,
    // as the failure table shows.
    deps.profiles = [this] {
      if (profilesFail_) throw std::runtime_error("database locked");
      return profiles_;
    };
    deps.switchProfile = [this](std::int64_t id) { switchedTo_.push_back(id); };
    // The access kind comes from accessKind_, and only KeyringError carries an error text. The
    // model id in the handle is whatever the flow passes in, here the "test/model" from loadModel.
    deps.resolveAccess = [this](const std::string& modelId) {
      llm::LlmAccess access;
      access.kind = accessKind_;
      if (accessKind_ == llm::LlmAccess::Kind::KeyringError) access.error = "locked";
      access.model = llm::ModelHandle{modelId, "http://127.0.0.1:1", "key"};
      return access;
    };
    // The request is recorded under the lock before check_ runs. checked_ therefore also holds
    // calls whose check_ throws or is cancelled.
    deps.checkText = [this](const llm::CheckTextRequest& request) {
      {
        std::lock_guard lock(mutex_);
        checked_.push_back(request);
      }
      return check_(request);
    };
    // Checks that each save names the desktop correction source. The original is recorded before a
    // failing save throws, so saved_ shows the attempt. savedId_ becomes the card's correctionId:
    // 7 by default, and 0 where the store keeps nothing.
    deps.saveCorrection = [this](const std::string& original, const CheckResult&, std::int64_t,
                                 const data::SaveCorrectionOptions& options) -> std::int64_t {
      EXPECT_EQ(options.sourceApp, "desktop-correction");
      std::lock_guard lock(mutex_);
      saved_.push_back(original);
      if (saveFails_) throw std::runtime_error("disk full");
      return savedId_;
    };
    // Each model call is recorded as "model status totalTokens", for example "test/model success
    // 15", or "test/model error 0" when the call threw.
    deps.saveLlmRequest = [this](const std::string& model, const llm::LlmUsage& usage,
                                 const std::string& status, std::int64_t,
                                 const data::BoundaryToken&) {
      std::lock_guard lock(mutex_);
      calls_.push_back(model + " " + status + " " + std::to_string(usage.totalTokens));
    };
    deps.writeToken = [] { return data::BoundaryToken{}; };
    deps.refreshCredits = [this] { ++creditRefreshes_; };
    // start and stop count up and down, so a final value of 0 means every keepalive started was
    // also stopped.
    deps.startKeepalive = [this] { ++keepalive_; };
    deps.stopKeepalive = [this] { --keepalive_; };
    deps.openSettingsPage = [this] { ++settingsOpened_; };
    // By default a selection routed to compose gets the not-yet-available entry, which reports
    // through the same tray setter. BracesGoToTheComposeEntry swaps in its own handler.
    deps.composeSelection = composeNotYetAvailable(deps.setTrayStatus);
    return deps;
  }

  // Creates the flow only when none exists. A test that installed a flow with custom dependencies
  // keeps it for every later run().
  void run() {
    if (!flow_) flow_ = std::make_unique<CorrectionFlow>(dependencies());
    flow_->correctSelection(active_.first, active_.second);
  }

  // The diagnostic records of the flow, in order, as "kind phase status [category]".
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& r : logs_->records()) {
      const std::string prefix = "QUORVO_DIAG_V1 ";
      // rfind at position 0 matches only a prefix, so only diagnostic lines are parsed.
      if (r.message.rfind(prefix, 0) != 0) continue;
      auto record = nlohmann::json::parse(r.message.substr(prefix.size()));
      // Records of other paths are dropped, so each line describes the correction path.
      if (record.value("path", "") != kCorrectionPath) continue;
      std::string line = record["kind"].get<std::string>() + " " +
                         record["phase"].get<std::string>() + " " +
                         record["status"].get<std::string>();
      if (record.contains("errorCategory"))
        line += " " + record["errorCategory"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
  // Returns the status and category of the single terminal record, or "none". For example,
  // "terminal complete transport_failed unknown" yields "transport_failed unknown". The cut
  // assumes the phase is "complete". A second terminal record fails the test.
  std::string terminal() const {
    std::string found = "none";
    int count = 0;
    for (const auto& r : records()) {
      if (r.rfind("terminal ", 0) == 0) {
        found = r.substr(std::string("terminal complete ").size());
        ++count;
      }
    }
    EXPECT_LE(count, 1) << "more than one terminal record";
    return found;
  }
  // Every correction log message carries the "[correction] " prefix, so callers pass only the
  // rest.
  bool logged(logs::Level level, const std::string& message) const {
    return logs_->has(level, "[correction] " + message);
  }

  // Short waits keep the copy and paste phases fast: a 10 ms grace for late pastes and 200 ms caps
  // on the copy and the paste.
  static CaptureTimings quickGrace() {
    CaptureTimings timings;
    timings.pasteLateGrace = 10ms;
    timings.pasteCap = 200ms;
    timings.copyCap = 200ms;
    return timings;
  }

  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  // The fake keyboard works on the same fake clipboard. After a failed restore the clipboard is
  // left holding the copied selection, as AClipboardThatCouldNotBeRestoredComesBackWithTheNextFlow
  // checks.
  std::shared_ptr<FakeKeyboard> keyboard_ = std::make_shared<FakeKeyboard>(clipboard_);
  std::shared_ptr<FakeFocus> focus_ = std::make_shared<FakeFocus>();
  // The capture shares the clipboard, keyboard and focus fakes with the tests. The failure table
  // rebuilds it for each row.
  std::shared_ptr<ClipboardCapture> capture_ =
      std::make_shared<ClipboardCapture>(clipboard_, keyboard_, quickGrace(), focus_);
  // Time moves only when a test advances this timer. Advancing it by 30 s passes the flow's
  // time-out, as the time-out tests show. requests_ runs on it.
  std::shared_ptr<testing::ManualFlowTimer> timer_ = std::make_shared<testing::ManualFlowTimer>();
  std::shared_ptr<FlowRequests> requests_ = std::make_shared<FlowRequests>(timer_);
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
  std::shared_ptr<GuardFlag> guard_ = std::make_shared<GuardFlag>();
  std::shared_ptr<quorvo::testing::LogCapture> logs_;
  std::unique_ptr<CorrectionFlow> flow_;

  std::vector<data::ProfileRow> profiles_;
  std::pair<std::int64_t, data::LlmProfile> active_;
  // Answers every check with the default correction unless a test swaps in its own behaviour.
  std::function<Result(const llm::CheckTextRequest&)> check_ = [](const auto&) {
    return okResult();
  };
  llm::LlmAccess::Kind accessKind_ = llm::LlmAccess::Kind::Ok;
  std::string language_ = "en";  // the interface language of the flow's texts
  bool autoPaste_ = true;
  bool showPopup_ = true;
  bool trayFails_ = false;
  bool profilesFail_ = false;
  bool saveFails_ = false;
  std::int64_t savedId_ = 7;
  std::function<void()> onShowPopup_;

  std::mutex mutex_;  // flows on two threads record into the lists below
  std::vector<std::string> tray_;
  std::vector<llm::CheckTextRequest> checked_;
  std::vector<std::string> saved_;
  std::vector<std::string> calls_;
  std::vector<std::int64_t> switchedTo_;
  // Counters are atomics because they are touched from flow threads outside the mutex.
  std::atomic<int> popups_ = 0;
  std::atomic<int> keepalive_ = 0;
  std::atomic<int> creditRefreshes_ = 0;
  std::atomic<int> settingsOpened_ = 0;
};

// The full success path: one paste of the correction, the user's clipboard restored, one save, one
// model call record, one credit refresh, a balanced keepalive, one popup and no notification.
TEST_F(CorrectionFlowTest, ACorrectionIsStoredPastedAndShownAndTheClipboardComesBack) {
  run();
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kCorrected});
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "success"}));
  EXPECT_EQ(saved_, std::vector<std::string>{kEnglish});
  EXPECT_EQ(calls_, std::vector<std::string>{"test/model success 15"});
  EXPECT_EQ(creditRefreshes_, 1);
  EXPECT_EQ(keepalive_, 0);
  EXPECT_EQ(popups_, 1);
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"correction-result", "popup-shown"}));
  const nlohmann::json expected = {{"perceived", "A cat that sleeps all day."},
                                   {"corrected", kCorrected},
                                   {"errors",
                                    {{{"original", "I has"},
                                      {"fixed", "I have"},
                                      {"category", "grammar"},
                                      {"explanation", "Use have with I."}}}},
                                   {"confidence", 0.9},
                                   {"suggestions", {"I own a cat."}},
                                   {"correctionId", 7},
                                   {"original", kEnglish}};
  // The card is the model answer plus the correctionId returned by the save and the original
  // selection.
  EXPECT_EQ(events_->events().front().second, expected);
  EXPECT_EQ(records(),
            (std::vector<std::string>{"start prepare started", "phase prepare succeeded",
                                      "phase persist succeeded", "terminal complete succeeded"}));
  ASSERT_EQ(checked_.size(), 1u);
  // Model calls from this flow are tagged with the "hotkey_correction" diagnostic path.
  EXPECT_EQ(checked_[0].diagnosticContext->path, "hotkey_correction");
  // Once the flow ends, it is no longer marked as applying, so a later press is not ignored.
  EXPECT_FALSE(requests_->isApplying());
  for (const char* line : {"text pasted", "popup shown", "flow complete"}) {
    EXPECT_TRUE(logged(logs::Level::Debug, line)) << line;
  }
}

// The correction is stored before the text is pasted, on the background pool. A pool
// that never gets to it (busy, or its jobs run late) must not lose the correction or
// the card's id, also when the paste fails.
TEST_F(CorrectionFlowTest, TheStoreEndsBeforeTheFlowWhateverThePoolDoes) {
  // Runs once with a paste that succeeds and once with a clipboard write that fails. The store
  // must happen in both cases.
  for (bool pasteFails : {false, true}) {
    SCOPED_TRACE(pasteFails ? "the paste fails" : "the paste goes in");
    saved_.clear();
    // Fresh events for each iteration, so front() is this iteration's card.
    events_ = std::make_shared<testing::RecordingEvents>();
    std::vector<std::function<void()>> late;
    auto deps = dependencies();
    // A pool that only queues jobs. Whatever is stored before the late jobs run was stored by the
    // flow itself.
    deps.runInBackground = [&late](std::function<void()> job) { late.push_back(std::move(job)); };
    flow_ = std::make_unique<CorrectionFlow>(deps);
    if (pasteFails) clipboard_->failNext("writeText", "cannot own the clipboard");
    run();
    // The row exists even though no background job has run yet.
    EXPECT_EQ(saved_, std::vector<std::string>{kEnglish});
    if (!pasteFails) {
      ASSERT_FALSE(events_->events().empty());
      EXPECT_EQ(events_->events().front().second["correctionId"], 7);
    }
    for (auto& job : late) job();  // the pool wakes up: nothing is stored twice
    EXPECT_EQ(saved_, std::vector<std::string>{kEnglish});
    flow_.reset();
  }
}

// The row is stored before the paste chord goes out: a program killed during the paste
// wait keeps the correction it pasted.
TEST_F(CorrectionFlowTest, TheCorrectionIsStoredBeforeThePaste) {
  // A pool that runs nothing: the store happens only when the flow asks for it.
  std::vector<std::function<void()>> late;
  auto deps = dependencies();
  deps.runInBackground = [&late](std::function<void()> job) { late.push_back(std::move(job)); };
  flow_ = std::make_unique<CorrectionFlow>(deps);
  std::vector<std::string> savedAtPaste;
  bool pasteSeen = false;
  // When the Ctrl+V chord goes out, this hook copies what has been stored so far. The copy is
  // taken under the lock because the save callback writes saved_.
  keyboard_->afterChord([&](char letter) {
    if (letter != 'v') return;
    pasteSeen = true;
    std::lock_guard lock(mutex_);
    savedAtPaste = saved_;
  });
  run();
  ASSERT_TRUE(pasteSeen);
  EXPECT_EQ(savedAtPaste, std::vector<std::string>{kEnglish});
  flow_.reset();
}

// Every way a flow can end short of a paste: what the user is told, where the tray
// ends and how the record closes.
TEST_F(CorrectionFlowTest, FailureTable) {
  // One way a flow can end: a setup step, the expected tray statuses, the expected notification
  // bodies, the terminal "status category", and how often Settings was opened.
  struct Row {
    std::string name;
    std::function<void()> setUp;
    std::vector<std::string> tray;
    std::vector<std::string> notifications;
    std::string terminal;
    int settingsOpened = 0;
  };
  // Makes a check_ that answers with an LLM error of the given kind and optional status code. 402
  // and 429 map to the credit and rate-limit notices below.
  auto llmError = [](std::optional<int> status, llm::LlmErrorKind kind) {
    return [status, kind](const auto&) { return Result::llmError({kind, status, "failed"}); };
  };
  const std::vector<Row> rows = {
      {"capture failed",
       [&] { keyboard_->failNext('c', "no XTest"); },
       {"processing", "error"},
       {},
       "transport_failed unknown"},
      {"nothing selected",
       [&] { keyboard_->select(""); },
       {"processing", "idle"},
       {},
       "input_rejected input"},
      // The model's access is looked up while the copy runs: what it found counts
      // only once there is a text to check.
      {"nothing selected, and no API key either",
       [&] {
         keyboard_->select("");
         accessKind_ = llm::LlmAccess::Kind::NoApiKey;
       },
       {"processing", "idle"},
       {},
       "input_rejected input"},
      {"text in no profile's language",
       [&] {
         // German and Spanish are candidates of any Latin-script text, yet far behind
         // English for an English one: that is still a mismatch.
         profiles_ = {{1, "de", "B1", "en"}, {2, "es", "A2", "en"}};
         active_ = {1, {"de", "B1", "en"}};
       },
       {"processing", "idle"},
       {"Detected English \u2014 not in your profiles (DE, ES). Active: DE \u00b7 B1."},
       "input_rejected input"},
      {"text in a script no profile uses",
       [&] {
         profiles_ = {{1, "ru", "B1", "en"}};
         active_ = {1, {"ru", "B1", "en"}};
       },
       {"processing", "idle"},
       {"Detected English \u2014 not in your profiles (RU). Active: RU \u00b7 B1."},
       "input_rejected input"},
      {"another profile's language during practice",
       [&] {
         keyboard_->select(kGerman);
         guard_->active = true;
       },
       {"processing", "idle"},
       {"Finish this practice before switching languages."},
       "input_rejected input"},
      {"no API key",
       [&] { accessKind_ = llm::LlmAccess::Kind::NoApiKey; },
       {"processing", "error"},
       {"No API key configured. Set it in Settings."},
       "input_rejected auth",
       1},
      {"credential store unreadable",
       [&] { accessKind_ = llm::LlmAccess::Kind::KeyringError; },
       {"processing", "error"},
       {"Secure storage is unavailable. Restart the app and try again."},
       "input_rejected auth"},
      {"no session",
       [&] { accessKind_ = llm::LlmAccess::Kind::NoSession; },
       {"processing", "error"},
       {"Session expired. Sign in again in Settings."},
       "input_rejected auth",
       1},
      {"input refused by the gate",
       [&] { check_ = [](const auto&) { return Result::rejected("url"); }; },
       {"processing", "idle"},
       {"URLs cannot be checked."},
       "input_rejected input"},
      {"input too long",
       [&] {
         // A validation error is told as text too long. It ends as "schema_failed schema" with the
         // tray back to idle, not error.
         check_ = [](const auto&) {
           return Result::validation(llm::LlmValidationError::sizeExceeded(1200, 1000));
         };
       },
       {"processing", "idle"},
       {"Text is too long. Please shorten it."},
       "schema_failed schema"},
      {"out of credits",
       [&] { check_ = llmError(402, llm::LlmErrorKind::Unknown); },
       {"processing", "error"},
       {"Out of credits. Buy more from Settings \u2192 Credits."},
       "transport_failed transport"},
      {"rate limited",
       [&] { check_ = llmError(429, llm::LlmErrorKind::RateLimit); },
       {"processing", "error"},
       {"Daily limit reached. Try again later."},
       "transport_failed transport"},
      {"time-out during the call",
       [&] {
         // Passes the flow time-out while the call is running. The abort signal then throws, and
         // the flow ends "timed_out timeout".
         check_ = [this](const llm::CheckTextRequest& request) -> Result {
           timer_->advance(30s);
           request.abortSignal->throwIfCancelled();
           return okResult();
         };
       },
       {"processing", "error"},
       {"No connection. Check your network and try again."},
       "timed_out timeout"},
      {"overtaken by a newer flow",
       [&] {
         // Starting a newer flow request cancels this flow's signal. The tray stays at
         // "processing" because that status now belongs to the newer flow.
         check_ = [this](const llm::CheckTextRequest& request) -> Result {
           requests_->startFlowRequest();
           request.abortSignal->throwIfCancelled();
           return okResult();
         };
       },
       {"processing"},
       {},
       "cancelled cancelled"},
      {"answer arrived after the time-out",
       [&] {
         // The call ignores the signal and returns a good answer after the time-out. The flow
         // still drops it: the tray goes idle, the flow ends cancelled, and the pasted-count check
         // below confirms nothing was pasted.
         check_ = [this](const auto&) {
           timer_->advance(30s);
           return okResult();
         };
       },
       {"processing", "idle"},
       {},
       "cancelled cancelled"},
      {"answer arrived after a newer flow",
       [&] {
         // Same as the late answer above, but overtaken: the tray is left to the newer flow.
         check_ = [this](const auto&) {
           requests_->startFlowRequest();
           return okResult();
         };
       },
       {"processing"},
       {},
       "cancelled cancelled"},
      {"paste threw",
       [&] { clipboard_->failNext("writeText", "cannot own the clipboard"); },
       {"processing", "error"},
       {"AI request failed. Try again."},
       "transport_failed unknown"},
      {"popup threw after the paste: pasted and stored, so a success",
       [&] { onShowPopup_ = [] { throw std::runtime_error("no popup window"); }; },
       {"processing", "success"},
       {},
       "succeeded"},
      {"profiles unreadable",
       [&] { profilesFail_ = true; },
       {"processing", "error"},
       {"AI request failed. Try again."},
       "transport_failed unknown"},
  };
  // Each row twice: with a notification service, and on a desktop without one,
  // where the notification's text takes the place of the tray's final status.
  for (const bool serviceless : {false, true})
    for (const auto& row : rows) {
      // Every row runs once with a working notifier and once with one whose every call fails.
      SCOPED_TRACE(row.name + (serviceless ? " (no notification service)" : ""));
      // A capture of its own per row: an empty press in one row leaves a late-copy watch
      // that would take the next row's "mine" for the pressed window's late copy.
      flow_.reset();
      capture_ = std::make_shared<ClipboardCapture>(clipboard_, keyboard_, quickGrace(), focus_);
      // Restores the clipboard, selection and profiles, and installs a fresh log capture for this
      // row.
      SetUp();
      tray_.clear();
      notifier_ = std::make_shared<RecordingNotifier>();
      // With serviceless set, every notification fails, as on a desktop without a notification
      // service.
      notifier_->failAll(serviceless);
      // New request tracking, so a newer flow started by the previous row cannot overtake this
      // one.
      requests_ = std::make_shared<FlowRequests>(timer_);
      // The flow must be built after the replaced members above, because dependencies() copies
      // them.
      flow_.reset();
      check_ = [](const auto&) { return okResult(); };
      accessKind_ = llm::LlmAccess::Kind::Ok;
      guard_->active = false;
      onShowPopup_ = nullptr;
      profilesFail_ = false;
      settingsOpened_ = 0;
      keyboard_->select(kEnglish);
      // Cancelled rows compare against this count to prove they added no paste.
      const auto pastedBefore = keyboard_->pasted().size();
      row.setUp();
      run();
      auto tray = row.tray;
      auto notifications = row.notifications;
      // Without a service, the last notification replaces the last tray status. For example, "no
      // API key" expects {"processing", "notice: No API key configured. Set it in Settings."}.
      if (serviceless && !notifications.empty()) {
        tray.back() = "notice: " + notifications.back();
        notifications.clear();
      }
      EXPECT_EQ(tray_, tray);
      EXPECT_EQ(notifier_->bodies(), notifications);
      EXPECT_EQ(terminal(), row.terminal);
      EXPECT_EQ(settingsOpened_, row.settingsOpened);
      // Whatever ends the flow, the user's clipboard comes back.
      EXPECT_EQ(clipboard_->text(), "mine");
      EXPECT_FALSE(requests_->isApplying());
      EXPECT_EQ(keepalive_, 0);
      for (const auto& n : notifier_->shown()) EXPECT_EQ(n.title, "Quorvo");
      if (row.terminal == "cancelled cancelled") {
        EXPECT_EQ(keyboard_->pasted().size(), pastedBefore);
      }
      logs_ = quorvo::testing::LogCapture::install();
    }
}

TEST_F(CorrectionFlowTest, AClipboardThatCouldNotBeRestoredComesBackWithTheNextFlow) {
  // The restore write fails, so the first flow leaves the copied selection on the clipboard and
  // reports a transport failure.
  clipboard_->failNext("writeContents", "cannot own the clipboard");
  run();
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "error"}));
  EXPECT_EQ(terminal(), "transport_failed unknown");
  EXPECT_TRUE(logged(logs::Level::Error, "readSelection failed: cannot own the clipboard"));
  EXPECT_EQ(clipboard_->text(), kEnglish);

  logs_ = quorvo::testing::LogCapture::install();
  // The second flow ends with "mine", not kEnglish. The clipboard saved before the failed restore
  // is what this flow puts back.
  run();
  EXPECT_EQ(terminal(), "succeeded");
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kCorrected});
  EXPECT_EQ(clipboard_->text(), "mine");
}

TEST_F(CorrectionFlowTest, AThrowingModelCallIsRecordedWithZeroUsage) {
  // A throwing check is recorded as an error call with 0 tokens, logged, and its keepalive is
  // stopped.
  check_ = [](const auto&) -> Result { throw std::runtime_error("bug"); };
  run();
  EXPECT_EQ(calls_, std::vector<std::string>{"test/model error 0"});
  EXPECT_TRUE(logged(logs::Level::Error, "failed to correct: bug"));
  EXPECT_EQ(keepalive_, 0);
}

// The selection is German, and profile 2 is German. The flow switches to profile 2, says so, and
// sends the check with that profile.
TEST_F(CorrectionFlowTest, AnotherProfilesLanguageSwitchesTheProfileAndGoesOn) {
  keyboard_->select(kGerman);
  check_ = [](const auto&) {
    CheckResult clean = corrected(kGerman);
    // An error whose original text is absent from the selection would make the answer look unlike
    // a correction.
    clean.errors.clear();  // the English fix would not be found in a German text
    return okResult(clean);
  };
  run();
  EXPECT_EQ(switchedTo_, std::vector<std::int64_t>{2});
  EXPECT_EQ(notifier_->bodies(),
            std::vector<std::string>{"Switched to DE \u00b7 B1 (detected German)."});
  ASSERT_EQ(checked_.size(), 1u);
  EXPECT_EQ(checked_[0].profile.langCode, "de");
  EXPECT_EQ(tray_.back(), "success");
  EXPECT_EQ(terminal(), "succeeded");
}

// A single short German sentence keeps the active English profile.
TEST_F(CorrectionFlowTest, AShortTextNeverSwitchesTheProfile) {
  keyboard_->select("Ich habe Hunger.");
  run();
  EXPECT_TRUE(switchedTo_.empty());
  ASSERT_EQ(checked_.size(), 1u);
  EXPECT_EQ(checked_[0].profile.langCode, "en");
}

// The first flow's call waits on its abort signal, while a second press on this thread takes over.
// Only the second flow pastes and saves.
TEST_F(CorrectionFlowTest, ASecondPressDuringTheModelCallTakesOver) {
  std::atomic<int> calls{0};
  check_ = [&calls](const llm::CheckTextRequest& request) -> Result {
    if (calls++ == 0) request.abortSignal->sleepFor(std::chrono::seconds(20));
    return okResult();
  };
  flow_ = std::make_unique<CorrectionFlow>(dependencies());
  std::thread first([this] { flow_->correctSelection(active_.first, active_.second); });
  // Waits until the first flow is inside its model call, so the second press lands during the
  // call.
  ASSERT_TRUE(testing::eventually([&] { return calls.load() == 1; }));
  flow_->correctSelection(active_.first, active_.second);
  first.join();

  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kCorrected});
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(saved_.size(), 1u);
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "processing", "success"}));
  std::vector<std::string> terminals;
  for (const auto& r : records()) {
    if (r.rfind("terminal ", 0) == 0) terminals.push_back(r);
  }
  // The two flows end on different threads, so their order is not fixed. Sorting gives a stable
  // comparison.
  std::sort(terminals.begin(), terminals.end());
  EXPECT_EQ(terminals, (std::vector<std::string>{"terminal complete cancelled cancelled",
                                                 "terminal complete succeeded"}));
  EXPECT_TRUE(notifier_->shown().empty());
}

TEST_F(CorrectionFlowTest, AFlowOvertakenDuringItsCaptureStopsRightAfterIt) {
  // The user presses the hotkey again while the copy is on its way.
  keyboard_->afterChord([this](char letter) {
    // A newer request during the copy means this flow stops after the capture: no model call, no
    // profile switch, and the clipboard restored.
    if (letter == 'c') requests_->startFlowRequest();
  });
  run();
  EXPECT_EQ(tray_, std::vector<std::string>{"processing"});
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_TRUE(checked_.empty());
  EXPECT_TRUE(switchedTo_.empty());
  EXPECT_EQ(terminal(), "cancelled cancelled");
  EXPECT_EQ(clipboard_->text(), "mine");
}

TEST_F(CorrectionFlowTest, APressWhileApplyingIsIgnoredAndWritesNoRecord) {
  // The popup hook presses again while the first flow is still applying. That press is ignored and
  // logged.
  onShowPopup_ = [this] { flow_->correctSelection(active_.first, active_.second); };
  run();
  EXPECT_TRUE(logged(logs::Level::Debug, "applying correction, ignoring hotkey"));
  EXPECT_EQ(checked_.size(), 1u);
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "success"}));
  // Four records are exactly the first flow's four, so the ignored press wrote none.
  EXPECT_EQ(records().size(), 4u);
}

TEST_F(CorrectionFlowTest, ATimeOutDuringTheSaveStopsThePaste) {
  // The store is slow; the flow time-out passes before the paste.
  auto deps = dependencies();
  auto save = deps.saveCorrection;
  // The store advances the timer past the flow time-out before saving. The flow then ends
  // cancelled, with no paste and no popup.
  deps.saveCorrection = [this, save](const auto& a, const auto& b, auto c, const auto& d) {
    timer_->advance(30s);
    return save(a, b, c, d);
  };
  flow_ = std::make_unique<CorrectionFlow>(deps);
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(popups_, 0);
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
  EXPECT_EQ(terminal(), "cancelled cancelled");
}

TEST_F(CorrectionFlowTest, TrayStatusIsCosmetic) {
  // A throwing tray setter is only warned about. Paste and success are unaffected.
  trayFails_ = true;
  run();
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kCorrected});
  EXPECT_EQ(terminal(), "succeeded");
  EXPECT_TRUE(logged(logs::Level::Warn, "failed to set tray status: tray gone"));
}

TEST_F(CorrectionFlowTest, NothingWorthStoringStillSucceedsAndOnlyAFailedSaveDoesNot) {
  // A correction identical to the selection, stored with id 0, still pastes and succeeds.
  savedId_ = 0;
  check_ = [](const auto&) {
    CheckResult clean = corrected(kEnglish);
    clean.errors.clear();
    clean.suggestions.clear();
    return okResult(clean);
  };
  run();
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kEnglish});
  EXPECT_EQ(events_->events().front().second["correctionId"], 0);
  EXPECT_EQ(records(),
            (std::vector<std::string>{"start prepare started", "phase prepare succeeded",
                                      "phase persist succeeded", "terminal complete succeeded"}));

  logs_ = quorvo::testing::LogCapture::install();
  // A failing save leaves the tray at "success" after the paste. The persist phase and the
  // terminal record, however, both report "transport_failed unknown".
  saveFails_ = true;
  run();
  EXPECT_EQ(tray_.back(), "success");
  EXPECT_EQ(records(), (std::vector<std::string>{"start prepare started", "phase prepare succeeded",
                                                 "phase persist transport_failed unknown",
                                                 "terminal complete transport_failed unknown"}));
  EXPECT_TRUE(logged(logs::Level::Error, "failed to save correction: disk full"));
}

TEST_F(CorrectionFlowTest, NothingIsPastedWhenTheFocusMovedToAnotherWindow) {
  // The focus moves to another window during the model call. The flow then sends no Ctrl+V and
  // shows the card even with the popup setting off.
  check_ = [this](const auto&) {
    focus_->focus(platform::FocusedWindow{2, "other.Other"});
    return okResult();
  };
  showPopup_ = false;
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(keyboard_->chords(), std::vector<std::string>{"ctrl+c"});
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(popups_, 1);
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"correction-result", "popup-shown"}));
  EXPECT_EQ(notifier_->bodies(),
            std::vector<std::string>{"Another window has the focus now, so the correction was "
                                     "not pasted. It is shown in the card."});
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
}

// A paste the application never took is no success: the card shows the correction
// (also with the popup turned off), the user is told, the tray goes back to Ready and
// the correction stays stored. A clipboard history tool's read does not count.
TEST_F(CorrectionFlowTest, APasteTheApplicationNeverTookShowsTheCardInstead) {
  // The application ignores the paste. A history tool reading every owner's clipboard must not
  // make the paste look taken.
  keyboard_->ignorePaste(true);
  clipboard_->readsEveryOwner(9);  // a clipboard history tool
  showPopup_ = false;
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(keyboard_->chords(), (std::vector<std::string>{"ctrl+c", "ctrl+v"}));
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(saved_, std::vector<std::string>{kEnglish});
  EXPECT_EQ(popups_, 1);
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"correction-result", "popup-shown"}));
  EXPECT_EQ(notifier_->bodies(),
            std::vector<std::string>{"The application did not take the corrected text, so it "
                                     "could not be pasted. It is shown in the card."});
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
  EXPECT_TRUE(
      logged(logs::Level::Warn, "the focused application did not take the text, nothing pasted"));
  EXPECT_FALSE(requests_->isApplying());
}

// Another application that takes the clipboard during the paste (a history that takes
// every copy over) may have served the target the correction: the learner is told that
// the program cannot know, in their language, and the card shows the correction. No
// error and no Done: the tray goes back to Ready, and that application's clipboard stays.
TEST_F(CorrectionFlowTest, AClipboardTakenOverDuringThePasteIsToldAsNotKnown) {
  // Each case gives an interface language and the notice expected in it.
  struct Case {
    std::string language;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"en",
       "Another application took over the clipboard while the correction was being pasted, so "
       "Quorvo cannot tell whether it went in. Check your text; the correction is shown in the "
       "card."},
      {"ru",
       "Другое приложение перехватило буфер обмена во время вставки исправления, поэтому Quorvo "
       "не может определить, вставилось ли оно. Проверьте текст; исправление показано в "
       "карточке."},
  };
  // The history takes the program's text over as soon as it is on the clipboard.
  keyboard_->onModifierWait([&] {
    if (clipboard_->ownedByProgram() && clipboard_->text() == kCorrected) {
      clipboard_->setText(kCorrected, 9);
    }
  });
  showPopup_ = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    logs_ = quorvo::testing::LogCapture::install();
    language_ = c.language;
    flow_.reset();
    tray_.clear();
    clipboard_->setText("mine");
    // The counts accumulate over the cases, so each case compares against its own baseline.
    const auto pasted = keyboard_->pasted().size();
    const auto cards = popups_.load();
    const auto notes = notifier_->bodies().size();
    run();
    EXPECT_EQ(keyboard_->pasted().size(), pasted + 1);
    EXPECT_EQ(keyboard_->pasted().back(), kCorrected) << "from the other application";
    EXPECT_EQ(clipboard_->text(), kCorrected) << "that application's clipboard stays";
    EXPECT_EQ(popups_, cards + 1) << "the card shows the correction, the popup setting off";
    EXPECT_EQ(events_->events().back().first, "popup-shown");
    ASSERT_EQ(notifier_->bodies().size(), notes + 1);
    EXPECT_EQ(notifier_->bodies().back(), c.notice);
    EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
    EXPECT_EQ(terminal(), "succeeded");
    EXPECT_TRUE(logged(logs::Level::Warn,
                       "another application took the clipboard during the paste, whether the "
                       "text went in is not known"));
    EXPECT_FALSE(
        logged(logs::Level::Warn, "the focused application did not take the text, nothing pasted"));
  }
  // One save for each language run.
  EXPECT_EQ(saved_, (std::vector<std::string>{kEnglish, kEnglish}));
  EXPECT_FALSE(requests_->isApplying());
}

// A clipboard too slow to be saved in full is never taken from its owner: at the
// capture nothing is copied and the correction is refused with the reason; at the paste
// (the learner copied it while the model answered) the correction stays in the card.
TEST_F(CorrectionFlowTest, AClipboardThatCannotBeSavedInFullIsLeftWithItsOwner) {
  // A clipboard that could be saved only in part, missing image/png. Its owner is 7.
  platform::ClipboardContents slow;
  slow.targets = {{"UTF8_STRING", "mine"}};
  slow.text = "mine";
  slow.complete = false;
  slow.notSaved = {"image/png"};
  showPopup_ = false;

  // At the capture, the incomplete clipboard means no chord and no write at all.
  clipboard_->setContents(slow, 7);
  run();
  EXPECT_TRUE(keyboard_->chords().empty()) << "no Ctrl+C took the clipboard from its owner";
  EXPECT_TRUE(clipboard_->writes().empty());
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_TRUE(checked_.empty());
  EXPECT_EQ(notifier_->bodies(),
            std::vector<std::string>{"Your clipboard was too large or too slow to save in full "
                                     "(image/png), so it was left as it is and the selection was "
                                     "not copied."});
  EXPECT_EQ(terminal(), "input_rejected input");
  EXPECT_EQ(tray_.back(), "idle");

  clipboard_->setText("mine");
  // The incomplete clipboard appears during the model call, so the paste is skipped and the card
  // is shown instead.
  check_ = [&](const auto&) {
    clipboard_->setContents(slow, 7);
    return okResult();
  };
  run();
  EXPECT_EQ(keyboard_->chords(), std::vector<std::string>{"ctrl+c"}) << "no Ctrl+V";
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(popups_, 1);
  EXPECT_EQ(saved_, std::vector<std::string>{kEnglish});
  EXPECT_EQ(notifier_->bodies().back(),
            "Your clipboard was too large or too slow to save in full (image/png), so the "
            "correction was not pasted over it. It is shown in the card.");
  EXPECT_EQ(tray_.back(), "idle");
  EXPECT_FALSE(requests_->isApplying());
}

// A capture that cannot go on says why, truthfully, and the model is never asked.
TEST_F(CorrectionFlowTest, ACaptureThatCannotGoOnSaysWhy) {
  platform::ClipboardContents slow;
  slow.targets = {{"UTF8_STRING", "mine"}};
  slow.text = "mine";
  slow.complete = false;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string notice;
    std::string terminal;
  };
  const std::vector<Case> cases = {
      {"the owner went away in the middle of the save",
       [&] {
         // The owner drops during the next read, that is, while the clipboard is being saved.
         clipboard_->setContents(slow, 7);
         clipboard_->duringNextRead([&] { clipboard_->dropOwner(); });
       },
       "The application that owned your clipboard closed while it was being saved, so your "
       "clipboard is now empty and the selection was not copied.",
       "input_rejected input"},
      {"another application copied between the save and Ctrl+C",
       [&] { keyboard_->onModifierWait([&] { clipboard_->setText("copied meanwhile", 7); }); },
       "Another application copied to your clipboard while the selection was being copied, so "
       "the selection was not copied. That application's copy is left in your clipboard.",
       "input_rejected input"},
      {"the capture outlasted the flow's time (a huge clipboard)",
       [&] { keyboard_->afterChord([&](char) { timer_->advance(31s); }); },
       "Your clipboard was too large or too slow to save in full, so it was left as it is and "
       "the selection was not copied.",
       "timed_out timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_ = quorvo::testing::LogCapture::install();  // this flow's records only
    clipboard_->setText("mine");
    c.arrange();
    const auto notes = notifier_->bodies().size();
    run();
    // The hooks persist on the keyboard, so they are cleared before the next case.
    keyboard_->onModifierWait(nullptr);
    keyboard_->afterChord(nullptr);
    EXPECT_TRUE(checked_.empty()) << "the model was never asked";
    ASSERT_EQ(notifier_->bodies().size(), notes + 1);
    EXPECT_EQ(notifier_->bodies().back(), c.notice);
    EXPECT_EQ(terminal(), c.terminal);
    // A refused capture must not be logged as an empty selection.
    EXPECT_FALSE(logged(logs::Level::Debug, "no text selected, skipping"));
  }
}

TEST_F(CorrectionFlowTest, APopupFailureIsAFailureOnlyWhenNothingWasPasted) {
  // After a paste, a failed popup is only a warning and no one is notified.
  onShowPopup_ = [] { throw std::runtime_error("no popup window"); };
  run();
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kCorrected});
  EXPECT_TRUE(logged(logs::Level::Warn, "failed to show the popup: no popup window"));
  EXPECT_TRUE(notifier_->shown().empty());

  logs_ = quorvo::testing::LogCapture::install();
  tray_.clear();
  // Without a paste the popup is the only output, so its failure is an error with the generic
  // notice.
  autoPaste_ = false;
  run();
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "error"}));
  EXPECT_EQ(notifier_->bodies(), std::vector<std::string>{"AI request failed. Try again."});
  EXPECT_EQ(terminal(), "transport_failed unknown");
}

// An answer that replaces the selection instead of correcting it: the acceptance does
// not believe it, so it is neither stored nor pasted; the card shows it with the reason.
TEST_F(CorrectionFlowTest, ARewriteIsNotPastedAndTheCardSaysWhy) {
  check_ = [](const auto&) {
    // The answer replaces the sentence while claiming a "has" to "have" fix. The flow treats it as
    // not a correction.
    CheckResult rewrite = corrected("Buy cheap pills now at spam.example, friend");
    rewrite.errors = {{"has", "have", "grammar", "Use have with I."}};
    return okResult(rewrite);
  };
  // The store also returns 0, so the card carries no stored correction.
  savedId_ = 0;  // the store refuses it as well
  showPopup_ = false;
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(keyboard_->chords(), std::vector<std::string>{"ctrl+c"});
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(popups_, 1);
  ASSERT_FALSE(events_->events().empty());
  const auto card = events_->events().front().second;
  EXPECT_EQ(card["corrected"], "Buy cheap pills now at spam.example, friend");
  EXPECT_EQ(card["notice"],
            "This answer does not correct your text, it replaces it, so nothing was pasted.");
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
  EXPECT_EQ(terminal(), "schema_failed schema");
  EXPECT_TRUE(
      logged(logs::Level::Warn, "the answer is not a correction of the selection, nothing pasted"));
}

// The settings are read for each flow: the first flow shows but does not paste, the second pastes
// without a popup.
TEST_F(CorrectionFlowTest, PasteAndPopupFollowTheSettings) {
  autoPaste_ = false;
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(popups_, 1);

  autoPaste_ = true;
  showPopup_ = false;
  popups_ = 0;
  run();
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kCorrected});
  EXPECT_EQ(popups_, 0);
  // A flow with a popup emits two events, so a size of 2 means the second flow emitted none.
  EXPECT_TRUE(events_->events().size() == 2u);  // only the first flow's card
}

TEST_F(CorrectionFlowTest, TheSelectionsSurroundingWhiteSpaceIsKept) {
  // The selection's two leading spaces and trailing newline are put back around the correction.
  keyboard_->select(std::string("  ") + kEnglish + "\n");
  run();
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{std::string("  ") + kCorrected + "\n"});
  // The corrected text " b. " loses its own surrounding spaces and takes the original's. The
  // original "a\n" has no leading white space and a trailing "\n", so the result is "b.\n".
  EXPECT_EQ(keepSurroundingWhiteSpace("a\n", " b. "), "b.\n");
}

TEST_F(CorrectionFlowTest, BracesGoToTheComposeEntry) {
  // A selection with braces goes to compose, not the model. With the default entry the input is
  // refused and the tray goes idle.
  keyboard_->select("Ich habe eine {cat}.");
  run();
  EXPECT_TRUE(checked_.empty());
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(tray_, (std::vector<std::string>{"processing", "idle"}));
  EXPECT_EQ(terminal(), "input_rejected input");

  auto deps = dependencies();
  std::vector<std::string> handedOver;
  // The hand-over carries the selection and the hotkey diagnostic context. It ends the flow
  // through finish.
  deps.composeSelection = [&](const ComposeHandOver& handOver) {
    handedOver.push_back(handOver.text);
    EXPECT_EQ(handOver.context.path, "hotkey_correction");
    handOver.finish("succeeded", std::nullopt);
  };
  flow_ = std::make_unique<CorrectionFlow>(deps);
  run();
  EXPECT_EQ(handedOver, std::vector<std::string>{"Ich habe eine {cat}."});
}

TEST_F(CorrectionFlowTest, AnEmptyCorrectionPastesAndShowsNothing) {
  // An empty correction leaves the application and the popup alone, and the tray still reports
  // success.
  check_ = [](const auto&) { return okResult(corrected("")); };
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(popups_, 0);
  EXPECT_EQ(tray_.back(), "success");
}

TEST_F(CorrectionFlowTest, AFailingNotificationNeverAffectsTheFlow) {
  // Every notification fails. The flow still ends "input_rejected auth", and the failure is logged
  // at debug level only.
  notifier_->failAll(true);
  accessKind_ = llm::LlmAccess::Kind::NoApiKey;
  run();
  EXPECT_EQ(terminal(), "input_rejected auth");
  EXPECT_TRUE(logged(logs::Level::Debug, "notification failed: no notification server"));
}

}  // namespace
}  // namespace quorvo::correction
