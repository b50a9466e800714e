/*
 * Tests ComposePath, which takes a selection with braced words, has a model compose a sentence
 * from it, checks that sentence, saves the correction and each resolved word, and pastes the
 * checked text. ComposeHarness connects every dependency of the path to a fake or to a lambda that
 * records its calls. A test swaps compose_, check_ or a hook, calls run(), and then reads the
 * recorded vectors, the events, the keyboard and the tray. Separate tests cover
 * composedGapToVocabulary and composeGaps, the latter against a chat service fake on loopback.
 */
#include "core/compose/compose_path.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/chat_service_fake.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_focus.h"
#include "platform/fake/fake_keyboard.h"
#include "platform/fake/recording_notifier.h"
#include "unit/correction/correction_test_support.h"
#include "unit/llm/llm_test_support.h"
#include "unit/tray/log_capture.h"

namespace quorvo::compose {
namespace {

using correction::ClipboardCapture;
using correction::FlowRequests;
using nlohmann::json;
using platform::fake::FakeClipboard;
using platform::fake::FakeKeyboard;
using platform::fake::RecordingNotifier;
using CheckOutcome = llm::LlmOperationResult<llm::text::CheckResult>;
using ComposeOutcome = llm::LlmOperationResult<ComposeResult>;

// The compose lambda asserts that it gets exactly kBraced. kComposed has an accusative error that
// the check turns into kChecked, so the tests can tell which sentence was pasted or saved.
constexpr const char* kBraced = "Ich habe {apple} gegessen";
constexpr const char* kComposed = "Ich habe ein Apfel gegessen";
constexpr const char* kChecked = "Ich habe einen Apfel gegessen";

// Only totalTokens is set, and calls_ records it, as in "success 20".
llm::LlmUsage usage(std::int64_t total) {
  llm::LlmUsage u;
  u.totalTokens = total;
  return u;
}

// By default there is one gap, Apfel, and the call costs 20 tokens.
ComposeOutcome composed(std::vector<ComposeGap> gaps = {{"Apfel", "Apfel", "apple"}},
                        std::string sentence = kComposed) {
  return ComposeOutcome::ok({std::move(sentence), std::move(gaps)}, usage(20));
}

// The check costs 30 tokens. Rows pass a blank corrected text to test the fallback to the composed
// sentence.
CheckOutcome checked(std::string corrected = kChecked) {
  llm::text::CheckResult result;
  result.perceived = "I ate an apple.";
  result.corrected = std::move(corrected);
  result.errors = {{"ein Apfel", "einen Apfel", "grammar", "Accusative."}};
  result.confidence = 0.8;
  return CheckOutcome::ok(result, usage(30));
}

// Records what saveVocabularyGap received. Optional fields that were not set are stored as "".
struct SavedGap {
  std::string queryText;
  std::string dedupeKey;
  std::string sentence;
  std::string surface;
};

// Kept apart from the gtest fixture so that table tests can build a fresh harness for each row.
// SetUp must run before run(), and TearDown removes the log sink again.
class ComposeHarness {
 public:
  void SetUp() {
    logs_ = quorvo::testing::LogCapture::install();
    // Stands for the user's own clipboard. The tests expect it to still read "mine" after a paste.
    clipboard_->setText("mine");
  }
  void TearDown() { logs::installSink(nullptr); }

  // The lambdas capture this, so the harness must outlive the ComposePath that run() builds.
  ComposeDependencies dependencies() {
    ComposeDependencies deps;
    auto& d = deps.flow;
    d.capture = capture_;
    d.requests = requests_;
    d.focus = focus_;
    d.notifier = notifier_;
    d.events = events_;
    d.texts = std::make_shared<correction::FlowTexts>(std::make_shared<i18n::Translator>(),
                                                      [] { return std::string("en"); });
    // Every status the path sets is appended, so a whole run can be compared to a list such as
    // {"success"}.
    d.setTrayStatus = [this](const std::string& status) {
      std::lock_guard lock(mutex_);
      tray_.push_back(status);
    };
    // Used when no notification can be shown: the tray then records "notice" in place of a status,
    // and the reason goes to notices_.
    d.showTrayNotice = [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      tray_.push_back("notice");
      notices_.push_back(reason);
    };
    d.showPopup = [this] { ++popups_; };
    d.loadAutoPaste = [] { return true; };
    d.loadShowPopup = [] { return true; };
    d.loadModel = [] { return std::string("test/model"); };
    // Always grants access to a loopback model. No request goes out, because checkText and
    // composeGaps are stubbed.
    d.resolveAccess = [](const std::string& modelId) {
      llm::LlmAccess access;
      access.kind = llm::LlmAccess::Kind::Ok;
      access.model = llm::ModelHandle{modelId, "http://127.0.0.1:1", "key"};
      return access;
    };
    // Records the checked text, so tests can assert that the check saw the composed sentence, not
    // the braced one.
    d.checkText = [this](const llm::CheckTextRequest& request) {
      checkedTexts_.push_back(request.text);
      return check_(request);
    };
    // Returns id 9, which the card shows as correctionId. With correctionFails_ set, it throws
    // before anything is recorded.
    d.saveCorrection = [this](const std::string& original, const llm::text::CheckResult&,
                              std::int64_t, const data::SaveCorrectionOptions& options) {
      EXPECT_EQ(options.sourceApp, "desktop-correction");
      if (correctionFails_) throw std::runtime_error("disk full");
      savedCorrections_.push_back(original);
      return std::int64_t{9};
    };
    // Each logged request is stored as "status tokens": "success 20" for compose, "success 30" for
    // the check, and "error 0" when compose throws.
    d.saveLlmRequest = [this](const std::string&, const llm::LlmUsage& u, const std::string& status,
                              std::int64_t, const data::BoundaryToken&) {
      std::lock_guard lock(mutex_);
      calls_.push_back(status + " " + std::to_string(u.totalTokens));
    };
    d.writeToken = [] { return data::BoundaryToken{}; };
    d.refreshCredits = [] {};
    // keepalive_ counts starts minus stops. Tests expect 0, so every start was paired with a stop.
    d.startKeepalive = [this] { ++keepalive_; };
    d.stopKeepalive = [this] { --keepalive_; };
    d.openSettingsPage = [] {};
    deps.composeGaps = [this](const ComposeGapsRequest& request) {
      EXPECT_EQ(request.text, kBraced);
      return compose_(request);
    };
    // Both languages come from the profile {"de", "B1", "en"}. onGapSave_ runs before the record,
    // so a throw there leaves that word out of savedGaps_.
    deps.saveVocabularyGap = [this](const std::string& queryText, const std::string& queryLang,
                                    const data::VocabularyGapInput& input, std::int64_t,
                                    const std::string& targetLang, const data::BoundaryToken&) {
      EXPECT_EQ(queryLang, "de");
      EXPECT_EQ(targetLang, "de");
      if (onGapSave_) onGapSave_(queryText);
      savedGaps_.push_back({queryText, input.dedupeKey.value_or(""), input.sentence.value_or(""),
                            input.surface.value_or("")});
      return std::int64_t{1};
    };
    return deps;
  }

  // Starts a flow request whose token is the hand-over signal. That lets a test supersede it by
  // starting a newer request.
  void run() {
    ComposePath path(dependencies());
    request_ = requests_->startFlowRequest();
    correction::ComposeHandOver handOver;
    handOver.text = kBraced;
    handOver.profileId = 1;
    handOver.profile = {"de", "B1", "en"};
    handOver.signal = request_;
    handOver.context = {"op-1", "hotkey_correction"};
    // The focus captured here is what a later focus change during the model calls is measured
    // against.
    handOver.capturedFocus = focus_->focusedWindow();
    // Stores the status, followed by the reason when there is one, e.g. "transport_failed
    // unknown".
    handOver.finish = [this](const std::string& status, const std::optional<std::string>& c) {
      finished_.push_back(status + (c ? " " + *c : ""));
    };
    path.composeSelection(handOver);
  }

  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  // The keyboard pastes through the same clipboard that the capture reads, so paste and restore
  // act on one "mine".
  std::shared_ptr<FakeKeyboard> keyboard_ = std::make_shared<FakeKeyboard>(clipboard_);
  std::shared_ptr<platform::fake::FakeFocus> focus_ = std::make_shared<platform::fake::FakeFocus>();
  std::shared_ptr<ClipboardCapture> capture_ =
      std::make_shared<ClipboardCapture>(clipboard_, keyboard_);
  std::shared_ptr<correction::testing::ManualFlowTimer> timer_ =
      std::make_shared<correction::testing::ManualFlowTimer>();
  // Tracks the current flow and whether a paste is being applied. The manual timer keeps its
  // timing under the test's control.
  std::shared_ptr<FlowRequests> requests_ = std::make_shared<FlowRequests>(timer_);
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::vector<std::string> notices_;  // reasons put on the tray for want of a notification
  std::shared_ptr<correction::testing::RecordingEvents> events_ =
      std::make_shared<correction::testing::RecordingEvents>();
  std::shared_ptr<quorvo::testing::LogCapture> logs_;
  CancellationTokenPtr request_;

  // Both calls succeed by default. Rows and tests replace them before run().
  std::function<ComposeOutcome(const ComposeGapsRequest&)> compose_ = [](const auto&) {
    return composed();
  };
  std::function<CheckOutcome(const llm::CheckTextRequest&)> check_ = [](const auto&) {
    return checked();
  };
  std::function<void(const std::string&)> onGapSave_;
  bool correctionFails_ = false;

  // Guards only the vectors that the lambdas fill under a lock (tray_, notices_, calls_).
  std::mutex mutex_;
  std::vector<std::string> tray_;
  std::vector<std::string> calls_;
  std::vector<std::string> checkedTexts_;
  std::vector<std::string> savedCorrections_;
  std::vector<SavedGap> savedGaps_;
  std::vector<std::string> finished_;
  std::atomic<int> popups_ = 0;
  std::atomic<int> keepalive_ = 0;
};

// Joins the gtest fixture and the harness, so TEST_F bodies use the harness members directly.
class ComposePathTest : public ::testing::Test, public ComposeHarness {
 protected:
  void SetUp() override { ComposeHarness::SetUp(); }
  void TearDown() override { ComposeHarness::TearDown(); }
};

// The checked sentence replaces the selection; the card shows the check of the composed
// sentence; the resolved word is saved under its composed key, before ask-result.
TEST_F(ComposePathTest, ABracedSentenceIsComposedCheckedSavedAndPasted) {
  run();
  // The check got the composed sentence. What was pasted is the checked one.
  EXPECT_EQ(checkedTexts_, std::vector<std::string>{kComposed});
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kChecked});
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(savedCorrections_, std::vector<std::string>{kComposed});
  ASSERT_EQ(savedGaps_.size(), 1u);
  EXPECT_EQ(savedGaps_[0].queryText, "Apfel");
  // The key is built from the profile language and the lowercased lemma, as composedDedupeKey
  // shows below.
  EXPECT_EQ(savedGaps_[0].dedupeKey, "composed:de:apfel");
  // The word is saved with the checked sentence as its context.
  EXPECT_EQ(savedGaps_[0].sentence, kChecked);
  EXPECT_EQ(events_->names(),
            (std::vector<std::string>{"ask-result", "correction-result", "popup-shown"}));
  // Index 1 is the correction-result card, after ask-result.
  const auto card = events_->events()[1].second;
  EXPECT_EQ(card["original"], kComposed);
  EXPECT_EQ(card["corrected"], kChecked);
  EXPECT_EQ(card["correctionId"], 9);
  EXPECT_EQ(tray_, std::vector<std::string>{"success"});
  EXPECT_EQ(finished_, std::vector<std::string>{"succeeded"});
  // Compose is logged before the check, and each is logged with its own token count.
  EXPECT_EQ(calls_, (std::vector<std::string>{"success 20", "success 30"}));
  EXPECT_EQ(keepalive_, 0);
  EXPECT_FALSE(requests_->isApplying());
}

// What goes into the selection, and what happens to the saves, per answer.
TEST_F(ComposePathTest, PasteAndSaveTable) {
  // Each row expects only "success" on the tray, even when the finish reports a failed save.
  struct Row {
    std::string name;
    std::function<void(ComposeHarness&)> setUp;
    std::vector<std::string> pasted;
    std::vector<std::string> savedWords;
    std::string finished;
  };
  const std::vector<Row> rows = {
      {"a blank check pastes the composed sentence",
       [](auto& t) { t.check_ = [](const auto&) { return checked("  "); }; },
       {kComposed},
       {"Apfel"},
       "succeeded"},
      {"a lemma blank without its braces is skipped",
       [](auto& t) {
         t.compose_ = [](const auto&) {
           // "{ }" is empty once its braces are removed, so it is skipped and Apfel is still
           // saved. The finish still reports the failure.
           return composed({{"{ }", "x", "?"}, {"Apfel", "Apfel", "apple"}});
         };
       },
       {kChecked},
       {"Apfel"},
       "transport_failed unknown"},
      {"a failed word save leaves the others saved",
       [](auto& t) {
         t.compose_ = [](const auto&) {
           return composed({{"Apfel", "Apfel", "apple"}, {"Birne", "Birne", "pear"}});
         };
         // A save that throws for one word does not stop the save of the next.
         t.onGapSave_ = [](const std::string& word) {
           if (word == "Apfel") throw std::runtime_error("locked");
         };
       },
       {kChecked},
       {"Birne"},
       "transport_failed unknown"},
      {"a failed correction save still saves the word",
       [](auto& t) { t.correctionFails_ = true; },
       {kChecked},
       {"Apfel"},
       "transport_failed unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh harness per row, because every field records state. SetUp and TearDown are called by
    // hand.
    ComposeHarness t;
    t.SetUp();
    row.setUp(t);
    t.run();
    EXPECT_EQ(t.keyboard_->pasted(), row.pasted);
    std::vector<std::string> words;
    for (const auto& gap : t.savedGaps_) words.push_back(gap.queryText);
    EXPECT_EQ(words, row.savedWords);
    EXPECT_EQ(t.finished_, std::vector<std::string>{row.finished});
    EXPECT_EQ(t.events_->names().front(), "ask-result");
    EXPECT_EQ(t.tray_, std::vector<std::string>{"success"});
    t.TearDown();
  }
  ComposeHarness t;
  t.SetUp();
  // "{}" gives an empty lemma, and the log must name that reason.
  t.compose_ = [](const auto&) { return composed({{"{}", "x", "?"}}); };
  t.run();
  EXPECT_TRUE(t.logs_->has(logs::Level::Error,
                           "[correction] failed to save composed gap: the lemma is empty without "
                           "its braces"));
  t.TearDown();
}

// A failed check keeps the compose call's record, pastes nothing and ends with the
// check's status; a refused compose call tells why and returns the tray to Ready.
TEST_F(ComposePathTest, FailuresOfEitherCall) {
  struct Row {
    std::string name;
    std::function<void(ComposeHarness&)> setUp;
    std::vector<std::string> calls;
    std::string tray;
    std::string finished;
    std::size_t notifications;
  };
  const std::vector<Row> rows = {
      {"check fails",
       [](auto& t) {
         // A 503 from the check ends as "transport_failed transport". Only the compose call's
         // record stays in calls_.
         t.check_ = [](const auto&) {
           llm::LlmCallError error;
           error.kind = llm::LlmErrorKind::ServerError;
           error.statusCode = 503;
           return CheckOutcome::llmError(error);
         };
       },
       {"success 20"},
       "error",
       "transport_failed transport",
       1},
      {"compose refused",
       [](auto& t) {
         // A refused compose logs no call and leaves the tray idle.
         t.compose_ = [](const auto&) { return ComposeOutcome::rejected("too-short"); };
       },
       {},
       "idle",
       "input_rejected input",
       1},
      {"compose throws",
       [](auto& t) {
         // A throwing compose is logged as "error 0", since there is no usage.
         t.compose_ = [](const auto&) -> ComposeOutcome { throw std::runtime_error("reset"); };
       },
       {"error 0"},
       "error",
       "transport_failed unknown",
       1},
  };
  // Each row twice: with a notification service, and without one, where the
  // reason goes on the tray in place of the status.
  for (const bool serviceless : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + (serviceless ? " (no notification service)" : ""));
      ComposeHarness t;
      t.SetUp();
      // With failAll set, the notifier shows nothing. Each notification is expected as a notice on
      // the tray instead, in place of the status.
      t.notifier_->failAll(serviceless);
      row.setUp(t);
      t.run();
      EXPECT_TRUE(t.keyboard_->pasted().empty());
      EXPECT_TRUE(t.savedGaps_.empty());
      EXPECT_EQ(t.calls_, row.calls);
      EXPECT_EQ(t.tray_, std::vector<std::string>{serviceless ? "notice" : row.tray});
      EXPECT_EQ(t.notices_.size(), serviceless ? row.notifications : 0u);
      EXPECT_EQ(t.finished_, std::vector<std::string>{row.finished});
      EXPECT_EQ(t.notifier_->shown().size(), serviceless ? 0u : row.notifications);
      EXPECT_EQ(t.keepalive_, 0);
      t.TearDown();
    }
}

// A newer press after the saves: the saves stand, nothing is pasted or shown.
// The two model calls take long: a user who moved on to another window meanwhile gets
// the sentence in the card, never pasted where they type now.
TEST_F(ComposePathTest, NothingIsPastedWhenTheFocusMovedDuringTheCalls) {
  // The focus moves while compose runs. The correction is then saved and shown in the card, but
  // not pasted, and the clipboard is not touched.
  compose_ = [this](const auto&) {
    focus_->focus(platform::FocusedWindow{2, "other.Other"});
    return composed();
  };
  run();
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_TRUE(keyboard_->chords().empty());
  EXPECT_EQ(clipboard_->text(), "mine");
  EXPECT_EQ(savedCorrections_, std::vector<std::string>{kComposed});
  EXPECT_EQ(popups_, 1);
  EXPECT_EQ(notifier_->bodies(),
            std::vector<std::string>{"Another window has the focus now, so the correction was "
                                     "not pasted. It is shown in the card."});
  EXPECT_EQ(tray_, std::vector<std::string>{"idle"});
  EXPECT_FALSE(requests_->isApplying());
}

TEST_F(ComposePathTest, APressAfterTheSavesSkipsThePasteAndKeepsTheSaves) {
  CancellationTokenPtr newer;
  // A new press during the word save supersedes this run's request.
  onGapSave_ = [&](const std::string&) { newer = requests_->startFlowRequest(); };
  run();
  EXPECT_EQ(savedGaps_.size(), 1u);
  EXPECT_TRUE(keyboard_->pasted().empty());
  EXPECT_EQ(events_->names(), std::vector<std::string>{"ask-result"});
  // The superseded flow ends cancelled after only ask-result. It pastes nothing and leaves the
  // tray alone.
  EXPECT_EQ(finished_, std::vector<std::string>{"cancelled cancelled"});
  EXPECT_TRUE(tray_.empty());  // the newer flow owns the tray
  EXPECT_FALSE(requests_->isApplying());
}

// While the sentence is pasted no press can start a capture in between.
TEST_F(ComposePathTest, APressDuringThePasteIsIgnored) {
  std::vector<bool> started;
  // Runs after each key chord. On the paste chord 'v' it tries to start a flow, which must fail
  // while the paste is being applied.
  keyboard_->afterChord([&](char letter) {
    if (letter == 'v') started.push_back(requests_->startFlowRequestUnlessApplying() != nullptr);
  });
  run();
  EXPECT_EQ(started, std::vector<bool>{false});
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{kChecked});
  EXPECT_EQ(finished_, std::vector<std::string>{"succeeded"});
  // The refused press did not cancel the running request.
  EXPECT_FALSE(request_->cancelled());
}

TEST(ComposedGapToVocabulary, BracesAndEdgesAreRemoved) {
  // Braces and outer spaces are stripped from the lemma and the sentence. The sentence becomes the
  // only variant, with "neutral" formality.
  const auto record = composedGapToVocabulary({" {Apfel} ", "Apfel", "apple"}, " {Ich} esse. ");
  EXPECT_EQ(record.queryText, "Apfel");
  EXPECT_EQ(record.translation, "apple");
  EXPECT_EQ(record.surface, "Apfel");
  EXPECT_EQ(record.sentence, "Ich esse.");
  ASSERT_EQ(record.variants.size(), 1u);
  EXPECT_EQ(record.variants[0].formality, "neutral");
  EXPECT_EQ(record.variants[0].text, "Ich esse.");
  // The lemma is lowercased beyond ASCII, so "Äpfel" becomes "äpfel".
  EXPECT_EQ(composedDedupeKey("de", "Äpfel"), "composed:de:äpfel");
}

// composeGaps against the chat service on loopback: the gate, and the cleaning of the
// answer.
TEST(ComposeGaps, ScreensTheInputAndCleansTheAnswer) {
  fakes::ChatServiceFake service;
  llm::LlmCallEnvironment environment;
  environment.timing = std::make_shared<llm::testing::FakeTiming>();
  ComposeGapsRequest request;
  request.model = {"test/model", service.baseUrl(), "sk-test", llm::LlmTransport::Direct};
  request.profile = {"de", "B1", "en"};
  request.abortSignal = CancellationToken::create();

  // "{a" is refused as too short before any request reaches the service.
  request.text = "{a";
  const auto refused = composeGaps(request, environment);
  EXPECT_EQ(refused.status, llm::LlmOperationStatus::Rejected);
  EXPECT_EQ(refused.reason, "too-short");
  EXPECT_TRUE(service.requests().empty());

  // The queued answer has braces in the sentence, the lemma and the surface. The cleaning removes
  // them there but leaves the translation "{apple}" as it is.
  service.enqueue(fakes::ChatServiceFake::completion(
      json{{"sentence", "Ich habe {einen Apfel} gegessen"},
           {"gaps", {{{"lemma", " {Apfel} "}, {"surface", "{Apfel}"}, {"translation", "{apple}"}}}}}
          .dump()));
  // A stray closing brace does not make the input be refused.
  request.text = "Ich habe {apple} gegessen}";
  const auto answer = composeGaps(request, environment);
  ASSERT_EQ(answer.status, llm::LlmOperationStatus::Ok);
  EXPECT_EQ(answer.data->sentence, "Ich habe einen Apfel gegessen");
  ASSERT_EQ(answer.data->gaps.size(), 1u);
  EXPECT_EQ(answer.data->gaps[0].lemma, "Apfel");
  EXPECT_EQ(answer.data->gaps[0].surface, "Apfel");
  EXPECT_EQ(answer.data->gaps[0].translation, "{apple}");
  const auto bodies = service.requestBodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The request body carries the instruction to resolve the braced words.
  EXPECT_NE(bodies[0].dump().find("Resolve the {braced} words"), std::string::npos);
}

}  // namespace
}  // namespace quorvo::compose
