#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/correction/clipboard_capture.h"
#include "core/correction/selection.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_focus.h"
#include "platform/fake/fake_keyboard.h"
#include "unit/correction/correction_test_support.h"
#include "unit/tray/log_capture.h"

namespace quorvo::correction {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardContents;
using platform::fake::FakeClipboard;
using platform::fake::FakeKeyboard;

ClipboardContents png() {
  ClipboardContents contents;
  contents.targets = {{"image/png", std::string("\x89PNG\r\n\x1a\n-bytes", 14)}};
  return contents;
}

class ClipboardCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = quorvo::testing::LogCapture::install();
    // Takes are stamped with the focus of the moment, as the desktop stamps them.
    clipboard_->stampFocusFrom(focus_);
  }
  void TearDown() override {
    capture_.reset();
    logs::installSink(nullptr);
  }

  // What the user's clipboard holds now: its text, or its first target's name.
  std::string userClipboard() const {
    auto contents = clipboard_->contents();
    if (contents.text) return *contents.text;
    return contents.targets.empty() ? "<empty>" : contents.targets.front().name;
  }

  bool logged(logs::Level level, const std::string& message) const {
    return logs_->has(level, message);
  }
  // Whether the line was logged after the first `mark` records.
  bool loggedSince(std::size_t mark, logs::Level level, const std::string& message) const {
    const auto records = logs_->records();
    for (std::size_t k = mark; k < records.size(); ++k) {
      if (records[k].level == level && records[k].message == message) return true;
    }
    return false;
  }

  // The waits are real: short ones keep the cases quick.
  static CaptureTimings quick() {
    CaptureTimings timings;
    timings.copyCap = 100ms;
    timings.lateCopyGrace = 300ms;
    timings.pasteCap = 150ms;
    timings.pasteLateGrace = 50ms;
    return timings;
  }
  void withFocus(CaptureTimings timings = quick()) {
    capture_ = std::make_unique<ClipboardCapture>(clipboard_, keyboard_, timings, focus_);
  }
  // The capture and the clipboard on the fake clock: every wait ends at its next
  // moment at once, and what other applications do happens at the times a test names.
  void onFakeClock(CaptureTimings timings = quick()) {
    clipboard_->useClock(clock_);
    capture_ = std::make_unique<ClipboardCapture>(clipboard_, keyboard_, timings, focus_,
                                                  [clock = clock_] { return clock->now(); });
  }
  // `change` happens `delay` after the next chord with `letter`.
  void afterNextChord(char letter, std::chrono::milliseconds delay, std::function<void()> change) {
    keyboard_->afterChord([this, letter, delay, change](char sent) {
      if (sent != letter) return;
      keyboard_->afterChord(nullptr);
      clipboard_->schedule(delay, change);
    });
  }
  // Waits for the late-copy watch to take the clipboard's last event in.
  bool reaches(ClipState state) {
    return testing::eventually([&] { return capture_->state() == state; });
  }

  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeyboard> keyboard_ = std::make_shared<FakeKeyboard>(clipboard_);
  std::shared_ptr<platform::fake::FakeFocus> focus_ = std::make_shared<platform::fake::FakeFocus>();
  std::shared_ptr<platform::fake::FakeClock> clock_ = std::make_shared<platform::fake::FakeClock>();
  std::unique_ptr<ClipboardCapture> capture_ =
      std::make_unique<ClipboardCapture>(clipboard_, keyboard_, quick());
  std::shared_ptr<quorvo::testing::LogCapture> logs_;
  FlowLogger logger_{"correction"};
};

TEST_F(ClipboardCaptureTest, RestoreWithoutSaveAnswersEmptyAndLeavesTheClipboard) {
  clipboard_->setText("abc");
  EXPECT_EQ(capture_->restore(), "empty");
  EXPECT_EQ(capture_->restore(), "empty");
  EXPECT_EQ(userClipboard(), "abc");
  EXPECT_TRUE(clipboard_->writes().empty());
  EXPECT_TRUE(logged(logs::Level::Debug, "[clipboard] nothing to restore"));
}

TEST_F(ClipboardCaptureTest, TransientTextGivesWayToTheUsersClipboard) {
  struct Case {
    std::string name;
    std::function<void()> before;
    std::string after;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"text", [&] { clipboard_->setText("abc"); }, "abc", "[clipboard] restored 3 chars"},
      {"image", [&] { clipboard_->setContents(png()); }, "image/png",
       "[clipboard] restored (1 non-text targets)"},
      {"empty", [&] { clipboard_->dropOwner(); }, "<empty>",
       "[clipboard] restored (cleared transient)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const auto original = clipboard_->contents();
    auto info = capture_->save();
    EXPECT_EQ(info.changeCount, capture_->changeCount());
    capture_->writeTransient("x");
    EXPECT_EQ(userClipboard(), "x");
    EXPECT_EQ(capture_->restore(), "restored");
    EXPECT_EQ(userClipboard(), c.after);
    if (!original.targets.empty()) {
      EXPECT_EQ(clipboard_->contents().targets.front().bytes, original.targets.front().bytes);
    }
    EXPECT_TRUE(logged(logs::Level::Debug, c.line));
    EXPECT_EQ(capture_->restore(), "empty");
  }
  EXPECT_TRUE(logged(logs::Level::Debug, "[clipboard] wrote transient text (1 chars)"));
}

TEST_F(ClipboardCaptureTest, ItemsCountTextAndAnEmptyTextIsText) {
  clipboard_->setText("");
  EXPECT_EQ(capture_->save().items, 1);
  capture_->restore();
  clipboard_->setContents(png());
  EXPECT_EQ(capture_->save().items, 0);
  capture_->restore();
  clipboard_->setText("abc");
  auto info = capture_->save();
  EXPECT_EQ(info.items, 1);
  EXPECT_TRUE(logged(logs::Level::Debug,
                     "[clipboard] saved 1 items, changeCount=" + std::to_string(info.changeCount)));
  capture_->restore();
}

TEST_F(ClipboardCaptureTest, AnImageComesBackAfterACopy) {
  clipboard_->setContents(png());
  keyboard_->select("copied");
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "copied");
  EXPECT_EQ(userClipboard(), "image/png");
  EXPECT_EQ(clipboard_->contents().targets.front().bytes, png().targets.front().bytes);
}

TEST_F(ClipboardCaptureTest, AnUnchangedClipboardIsNotWrittenAtRestore) {
  clipboard_->setText("mine");
  keyboard_->select("");
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  EXPECT_TRUE(clipboard_->writes().empty());
  EXPECT_FALSE(clipboard_->ownedByProgram());
  EXPECT_TRUE(logged(logs::Level::Debug, "[clipboard] restored (clipboard unchanged)"));
}

TEST_F(ClipboardCaptureTest, AFailedRestoreKeepsTheSnapshotForTheNextOne) {
  clipboard_->setText("mine");
  capture_->save();
  capture_->writeTransient("corrected");
  clipboard_->failNext("writeContents", "cannot own the clipboard");
  EXPECT_THROW(capture_->restore(), CaptureError);
  EXPECT_TRUE(capture_->hasSnapshot());
  EXPECT_EQ(capture_->restore(), "restored");
  EXPECT_EQ(userClipboard(), "mine");
}

TEST_F(ClipboardCaptureTest, ASaveOverTheProgramsOwnTextKeepsThePendingSnapshot) {
  clipboard_->setText("mine");
  capture_->save();
  capture_->writeTransient("corrected");
  clipboard_->failNext("writeContents", "cannot own the clipboard");
  EXPECT_THROW(capture_->restore(), CaptureError);

  // The next capture must not take the program's text for the user's.
  auto info = capture_->save();
  EXPECT_EQ(info.items, 1);
  EXPECT_EQ(capture_->restore(), "restored");
  EXPECT_EQ(userClipboard(), "mine");

  // Once another application took the clipboard, a save snapshots that instead.
  capture_->save();
  capture_->writeTransient("corrected");
  clipboard_->failNext("writeContents", "cannot own the clipboard");
  EXPECT_THROW(capture_->restore(), CaptureError);
  clipboard_->setText("theirs");
  capture_->save();
  capture_->writeTransient("again");
  EXPECT_EQ(capture_->restore(), "restored");
  EXPECT_EQ(userClipboard(), "theirs");
}

// A clipboard that cannot be saved whole is never taken from its owner: no chord, no
// write of the program's, nothing waiting to be put back, and the caller learns which
// formats could not be read. At the capture and at the paste alike.
TEST_F(ClipboardCaptureTest, AClipboardThatCannotBeSavedWholeStaysWithItsOwner) {
  struct Case {
    std::string name;
    std::function<void()> before;
    std::vector<std::string> formats;
  };
  ClipboardContents large;
  large.targets = {{"UTF8_STRING", "small"}, {"image/png", std::string(200, 'x')}};
  large.text = "small";
  ClipboardContents slow = large;
  slow.targets.pop_back();
  slow.complete = false;
  slow.notSaved = {"image/png"};
  ClipboardContents unlisted;
  unlisted.complete = false;
  const std::vector<Case> cases = {
      {"too large", [&] { clipboard_->setContents(large, 7); }, {"image/png"}},
      {"too slow to read", [&] { clipboard_->setContents(slow, 7); }, {"image/png"}},
      {"not even its list read in time", [&] { clipboard_->setContents(unlisted, 7); }, {}},
  };
  CaptureTimings timings = quick();
  timings.snapshotMaxBytes = 100;
  capture_ = std::make_unique<ClipboardCapture>(clipboard_, keyboard_, timings);
  int told = 0;
  capture_->onNotPutBack([&] { ++told; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool paste : {false, true}) {
      SCOPED_TRACE(paste ? "at the paste" : "at the capture");
      c.before();
      const auto before = clipboard_->contents().targets.size();
      keyboard_->select("I has a cat");
      try {
        if (paste) {
          pasteText(*capture_, logger_, "I have a cat", nullptr);
        } else {
          readSelection(*capture_, logger_, nullptr);
        }
        ADD_FAILURE() << "the clipboard was taken";
      } catch (const ClipboardNotSaved& e) {
        EXPECT_EQ(e.formats(), c.formats);
      }
      EXPECT_TRUE(keyboard_->chords().empty()) << "no chord went out";
      EXPECT_TRUE(clipboard_->writes().empty()) << "nothing of the program's went on";
      EXPECT_FALSE(clipboard_->ownedByProgram());
      EXPECT_EQ(clipboard_->contents().targets.size(), before) << "the owner's content stays";
      EXPECT_FALSE(capture_->hasSnapshot());
      EXPECT_EQ(capture_->restore(), "empty") << "nothing to put back";
    }
  }
  EXPECT_EQ(told, 0) << "the caller tells the learner, once, not the capture";
  EXPECT_TRUE(logs_->has(logs::Level::Warn,
                         "[clipboard] the clipboard's content is too large or too slow to read in "
                         "full (image/png); it is left with its owner and nothing is copied"));
  // The next capture over a clipboard that can be saved runs as usual.
  clipboard_->setText("mine", 7);
  keyboard_->select("I has a cat");
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
  EXPECT_EQ(userClipboard(), "mine");
}

TEST_F(ClipboardCaptureTest, ChordsWaitForTheModifiersAndFailClearlyAtTheCap) {
  keyboard_->holdModifiers(true);
  try {
    capture_->simulateCopy();
    FAIL() << "the copy went out with modifiers held";
  } catch (const CaptureError& e) {
    EXPECT_STREQ(e.what(), "modifier keys still held after 2000 ms");
  }
  EXPECT_TRUE(keyboard_->chords().empty());
  EXPECT_TRUE(logged(logs::Level::Error,
                     "[keyboard] simulate_copy failed: modifier keys still held after 2000 ms"));

  keyboard_->holdModifiers(false);
  keyboard_->failNext('v', "XTest is not available");
  EXPECT_THROW(capture_->simulatePaste(), CaptureError);
  EXPECT_TRUE(
      logged(logs::Level::Error, "[keyboard] simulate_paste failed: XTest is not available"));
  capture_->simulateCopy();
  EXPECT_TRUE(logged(logs::Level::Debug, "[keyboard] simulate_copy: sending Ctrl+C"));
  EXPECT_TRUE(logged(logs::Level::Debug, "[keyboard] simulate_copy done"));
}

TEST_F(ClipboardCaptureTest, APasteThatIsNeverServedIsNotTakenAndTheClipboardComesBack) {
  withFocus();
  clipboard_->setText("mine");
  keyboard_->ignorePaste(true);
  EXPECT_EQ(pasteText(*capture_, logger_, "corrected", nullptr), PasteResult::NotTaken);
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_TRUE(logged(logs::Level::Warn,
                     "[keyboard] simulate_paste: the target did not take the text within 150 ms"));
  EXPECT_TRUE(logged(logs::Level::Warn, "[keyboard] simulate_paste: nothing was pasted"));
}

// Who reads the pasted text: only the focused application's request is the paste. A
// clipboard history tool reads every new owner at once and must not end the wait; a
// client that never read before and asks after the chord stands in for a target whose
// clipboard a helper process serves. Times are after Ctrl+V (the wait is 150 ms, then
// 50 ms of grace).
TEST_F(ClipboardCaptureTest, OnlyTheFocusedApplicationsRequestIsThePaste) {
  constexpr std::uint64_t kTarget = 1;   // the focused window
  constexpr std::uint64_t kHistory = 9;  // a clipboard history tool
  constexpr std::uint64_t kTargetsOtherWindow = 5;
  constexpr std::uint64_t kHelper = 12;  // a helper process that reads for the target
  struct Read {
    std::uint64_t requestor;
    std::chrono::milliseconds at;
  };
  struct Case {
    std::string name;
    std::vector<Read> reads;
    PasteResult result;
  };
  const std::vector<Case> cases = {
      {"the history tool reads, the target never does",
       {{kHistory, 10ms}, {kHistory, 80ms}, {kHistory, 170ms}},
       PasteResult::NotTaken},
      {"the history tool first, the target late but within the grace",
       {{kHistory, 10ms}, {kTarget, 170ms}},
       PasteResult::Taken},
      {"another window of the target's application",
       {{kTargetsOtherWindow, 10ms}},
       PasteResult::Taken},
      {"a helper that never read before asks after the chord",
       {{kHelper, 0ms}},
       PasteResult::Taken},
      {"a request before the paste chord does not count", {}, PasteResult::NotTaken},
  };
  onFakeClock();
  clipboard_->joinApplication(kTargetsOtherWindow, kTarget);
  clipboard_->readsEveryOwner(kHistory);
  keyboard_->ignorePaste(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->setText("mine");
    keyboard_->afterChord([&](char) {
      keyboard_->afterChord(nullptr);
      for (const auto& read : c.reads) {
        clipboard_->schedule(read.at, [&] { clipboard_->serveRequest(read.requestor); });
      }
    });
    capture_->save();
    capture_->writeTransient("corrected");
    clipboard_->serveRequest(kTarget);  // before Ctrl+V: a read of its own, not the paste
    EXPECT_EQ(capture_->simulatePaste(), c.result);
    capture_->restore();
    EXPECT_EQ(userClipboard(), "mine");
  }
}

// A target slower than the wait never gets the user's clipboard: the application the
// text was meant for is refused it, as often as it asks, dated when it asks or undated,
// until the learner acts (their own Ctrl+V is a key press); a request dated no later than
// the given-up Ctrl+V can only be that paste, and is refused even then. Everyone else
// gets the user's content, and the program's next paste is served its text.
TEST_F(ClipboardCaptureTest, OnlyTheGivenUpPasteIsRefused) {
  constexpr std::uint64_t kTarget = 1;
  std::uint64_t chordAt = 0;
  auto givenUp = [&] {
    clipboard_->setText("my password");
    keyboard_->ignorePaste(true);
    keyboard_->afterChord([&](char letter) {
      if (letter == 'v') chordAt = clipboard_->serverTime();
    });
    EXPECT_EQ(pasteText(*capture_, logger_, "corrected", nullptr), PasteResult::NotTaken);
    keyboard_->afterChord(nullptr);
    keyboard_->ignorePaste(false);
  };
  struct Ask {
    const char* who;
    std::uint64_t requestor;
    std::function<std::optional<std::uint64_t>()> time;  // nothing: now
    std::optional<std::string> got;
    bool learnerActsFirst = false;
  };
  const auto atChord = [&] { return std::optional<std::uint64_t>(chordAt); };
  const auto now = [] { return std::optional<std::uint64_t>(); };
  const auto undated = [] { return std::optional<std::uint64_t>(0); };
  struct Case {
    const char* name;
    std::vector<Ask> asks;
  };
  const std::vector<Case> cases = {
      {"the target never asks: the learner's first Ctrl+V pastes",
       {{"the learner's Ctrl+V", kTarget, now, "my password", true},
        {"and the next", kTarget, now, "my password"}}},
      {"the late paste, then the learner's",
       {{"the late Ctrl+V, dated when it asks", kTarget, now, std::nullopt},
        {"the late Ctrl+V, undated", kTarget, undated, std::nullopt},
        {"the late Ctrl+V, dated by its key press", kTarget, atChord, std::nullopt},
        {"another application", 7, now, "my password"},
        {"the learner's Ctrl+V", kTarget, now, "my password", true},
        {"the same paste asks again", kTarget, atChord, std::nullopt}}},
      {"the learner's first, then the late paste",
       {{"the learner's Ctrl+V", kTarget, now, "my password", true},
        {"the late Ctrl+V", kTarget, atChord, std::nullopt}}},
      {"an undated request once the learner acted",
       {{"undated", kTarget, undated, "my password", true}}},
  };
  withFocus();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    givenUp();
    for (const auto& ask : c.asks) {
      if (ask.learnerActsFirst) clipboard_->userActs();
      EXPECT_EQ(clipboard_->serveRequest(ask.requestor, ask.time()), ask.got) << ask.who;
    }
  }
  // The program's next paste in that application is its own, and is pasted.
  givenUp();
  EXPECT_EQ(pasteText(*capture_, logger_, "second", nullptr), PasteResult::Taken);
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{"second"});
  EXPECT_EQ(clipboard_->serveRequest(kTarget, chordAt), std::nullopt) << "the first, late";
}

// An empty clipboard is given back empty: neither the copied selection nor the
// program's text stays, and nothing reads as another owner's take. An owner that
// answered but offered nothing readable leaves it empty too: no paste could get
// anything from it, so nothing was lost and nobody is told.
TEST_F(ClipboardCaptureTest, AnEmptyClipboardStaysEmpty) {
  struct Case {
    std::string name;
    std::function<void()> before;
  };
  const std::vector<Case> cases = {
      {"nobody owns it", [&] { clipboard_->dropOwner(); }},
      {"its owner offers nothing readable", [&] { clipboard_->setContents({}, 7); }},
  };
  int told = 0;
  capture_->onNotPutBack([&] { ++told; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    told = 0;
    c.before();
    keyboard_->select("I has a cat");
    EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
    EXPECT_EQ(userClipboard(), "<empty>");
    EXPECT_EQ(pasteText(*capture_, logger_, "I have a cat", nullptr), PasteResult::Taken);
    EXPECT_EQ(userClipboard(), "<empty>");
    EXPECT_EQ(told, 0) << "nothing of the learner's was lost";
  }
  EXPECT_TRUE(logged(logs::Level::Debug, "[clipboard] restored (emptied, as it was)"));
  EXPECT_EQ(keyboard_->pasted(), (std::vector<std::string>{"I have a cat", "I have a cat"}));
}

// An owner that goes away between the save and Ctrl+C takes the user's content with it;
// the target's copy is still the selection.
TEST_F(ClipboardCaptureTest, AnOwnerGoneBeforeTheChordLeavesTheCopyCounting) {
  withFocus();
  clipboard_->setText("mine", 3);
  keyboard_->select("I has a cat");
  keyboard_->onModifierWait([&] { clipboard_->dropOwner(); });
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr, 1), "I has a cat");
  EXPECT_EQ(userClipboard(), "mine") << "the saved content goes back after the copy";
}

// A quit at each moment of a flow: no chord after it, never the program's text left
// on the clipboard, the user's content back, and the exit held up at most its cap.
TEST_F(ClipboardCaptureTest, AQuitEndsTheCaptureThroughItsRestore) {
  withFocus(CaptureTimings{});  // the real waits: a quit must not sit them out
  clipboard_->setText("mine");
  keyboard_->ignorePaste(true);
  std::atomic<std::uint64_t> chordAt{0};
  keyboard_->afterChord([&](char) { chordAt = clipboard_->serverTime(); });
  auto paste = std::async(std::launch::async,
                          [&] { return pasteText(*capture_, logger_, "corrected", nullptr, 1); });
  ASSERT_TRUE(testing::eventually([&] { return keyboard_->chords().size() == 1; }));
  const auto quitAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(capture_->close(1000ms)) << "the paste wait ended at the quit";
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 1000ms);
  EXPECT_EQ(paste.get(), PasteResult::NotTaken);
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_FALSE(clipboard_->ownedByProgram() && clipboard_->text() == "corrected");
  EXPECT_EQ(clipboard_->serveRequest(1, chordAt.load()), std::nullopt)
      << "the paste given up at the quit";
  clipboard_->handOverAtExit();
  ASSERT_TRUE(clipboard_->keptAtExit.has_value());
  EXPECT_EQ(clipboard_->keptAtExit->text, "mine");

  // After the quit (the answer came late): no capture, no chord.
  EXPECT_THROW((void)pasteText(*capture_, logger_, "corrected", nullptr, 1), CaptureError);
  EXPECT_THROW(readSelection(*capture_, logger_, nullptr, 1), CaptureError);
  EXPECT_EQ(keyboard_->chords(), std::vector<std::string>{"ctrl+v"});
  EXPECT_EQ(userClipboard(), "mine");
}

// A capture stuck in a step at the quit (its restore would come after the exit): the
// quit puts the user's content back itself once its cap has passed.
TEST_F(ClipboardCaptureTest, AQuitTakesOverACaptureThatDoesNotEnd) {
  clipboard_->setText("mine");
  capture_->save();
  capture_->writeTransient("corrected");
  EXPECT_FALSE(capture_->close(50ms));
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_FALSE(capture_->hasSnapshot());
  // The stuck capture goes on to its chord: nothing goes out after the quit.
  EXPECT_THROW((void)capture_->simulatePaste(), CaptureError);
  EXPECT_TRUE(keyboard_->chords().empty());
  EXPECT_EQ(capture_->restore(), "empty") << "the late restore finds nothing left";
  clipboard_->handOverAtExit();
  ASSERT_TRUE(clipboard_->keptAtExit.has_value());
  EXPECT_EQ(clipboard_->keptAtExit->text, "mine");
}

// Someone else's take after the program's write is theirs: it stays, and the paste wait
// ends at once. Unless the target had asked the program first, whether it pasted is not
// known (a history that takes every copy over serves the target the very text): the
// paste reads as taken over, never as not taken. Times are after Ctrl+V.
TEST_F(ClipboardCaptureTest, AnotherApplicationsTakeDuringThePasteWaitLeavesThePasteUnknown) {
  constexpr std::uint64_t kTarget = 1;
  constexpr std::uint64_t kHistory = 9;  // a clipboard history that takes every copy over
  struct Case {
    std::string name;
    // Who takes the clipboard, with what, when: before the chord (nothing) or after it.
    std::uint64_t taker;
    std::string taken;
    std::optional<std::chrono::milliseconds> at;
    bool targetPastes;
    PasteResult result;
    std::vector<std::string> pasted;
    std::chrono::milliseconds waited;
  };
  const std::vector<Case> cases = {
      {"the learner cuts in the target during the wait",
       kTarget,
       "cut meanwhile",
       20ms,
       false,
       PasteResult::TakenOver,
       {},
       20ms},
      {"a history takes the program's text over before Ctrl+V; the target pastes from it",
       kHistory,
       "corrected",
       std::nullopt,
       true,
       PasteResult::TakenOver,
       {"corrected"},
       0ms},
      {"a history takes it over after Ctrl+V, before the target asks",
       kHistory,
       "corrected",
       5ms,
       false,
       PasteResult::TakenOver,
       {},
       5ms},
      {"the target asked the program first",
       kHistory,
       "corrected",
       20ms,
       true,
       PasteResult::Taken,
       {"corrected"},
       20ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_ = quorvo::testing::LogCapture::install();
    // A desktop of its own per row: no refusal of an earlier row's paste carries over.
    clipboard_ = std::make_shared<FakeClipboard>();
    clipboard_->stampFocusFrom(focus_);
    keyboard_ = std::make_shared<FakeKeyboard>(clipboard_);
    onFakeClock(CaptureTimings{});
    clipboard_->setText("mine");
    keyboard_->ignorePaste(!c.targetPastes);
    auto chordAt = clock_->now();
    if (!c.at) {
      // Between the program's write and its chord.
      keyboard_->onModifierWait([&] {
        if (clipboard_->ownedByProgram()) clipboard_->setText(c.taken, c.taker);
      });
    }
    keyboard_->afterChord([&](char) {
      keyboard_->afterChord(nullptr);
      chordAt = clock_->now();
      if (c.at) clipboard_->schedule(*c.at, [&] { clipboard_->setText(c.taken, c.taker); });
    });
    EXPECT_EQ(pasteText(*capture_, logger_, "corrected", nullptr), c.result);
    EXPECT_EQ(keyboard_->pasted(), c.pasted);
    EXPECT_EQ(clock_->now() - chordAt, c.waited) << "the wait ends at the take or its quiet";
    if (c.result == PasteResult::Taken) continue;
    EXPECT_EQ(userClipboard(), c.taken) << "theirs stays";
    EXPECT_TRUE(logged(logs::Level::Debug,
                       "[clipboard] restored (another application took the clipboard; kept)"));
    EXPECT_TRUE(logged(logs::Level::Warn,
                       "[keyboard] simulate_paste: another application took "
                       "the clipboard before the target asked for the text"));
    EXPECT_FALSE(logged(logs::Level::Warn,
                        "[keyboard] simulate_paste: the target did not take the text within " +
                            std::to_string(CaptureTimings{}.pasteCap.count()) + " ms"))
        << "the wait did not run to its cap";
  }
}

// The focus is read again after the modifier wait: a learner in the middle of Alt+Tab
// gets nothing typed into the window the switcher lands on.
TEST_F(ClipboardCaptureTest, NoChordGoesToAWindowThatTookTheFocusAfterTheCheck) {
  withFocus();
  clipboard_->setText("mine");
  keyboard_->select("selected");
  keyboard_->onModifierWait([&] { focus_->focus(platform::FocusedWindow{4, "chat.Chat"}); });
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr, 1), "");
  EXPECT_EQ(pasteText(*capture_, logger_, "corrected", nullptr, 1), PasteResult::FocusMoved);
  EXPECT_TRUE(keyboard_->chords().empty());
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_FALSE(capture_->hasSnapshot());
}

TEST_F(ClipboardCaptureTest, ACopyThatLandsAfterItsCapDoesNotReplaceTheUsersClipboard) {
  onFakeClock();
  clipboard_->setText("mine");
  keyboard_->select("late selection");
  // Misses the copy's wait (100 ms), lands while the late copy is watched for.
  keyboard_->copyLate(150ms);
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  ASSERT_TRUE(reaches(ClipState::Restored));
  EXPECT_EQ(userClipboard(), "mine");
}

// After an empty press, only the pressed window's late copy is undone: a copy the user
// makes elsewhere, or their own copy in the same window once the copy could no longer
// be the chord's, stays. Times are after Ctrl+C; the copy's wait is 100 ms, the watch
// after it 300 ms.
TEST_F(ClipboardCaptureTest, ALateCopyIsUndoneOnlyWhenItCanBeTheChords) {
  onFakeClock();
  struct Case {
    std::string name;
    std::function<void()> duringWatch;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"the user copies in another window",
       [&] {
         focus_->focus(platform::FocusedWindow{7, "other.Other"});
         clipboard_->setText("the user's new copy", 7);
       },
       "the user's new copy"},
      {"the user copies in the same window, later than the copy could land",
       [&] { clipboard_->setText("the user's own copy", 1); }, "the user's own copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focus_->focus(platform::FocusedWindow{1, "target.Target"});
    clipboard_->setText("mine");
    keyboard_->select("");  // nothing selected: the copy changes nothing
    afterNextChord('c', 160ms, c.duringWatch);
    EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
    ASSERT_TRUE(reaches(ClipState::Elsewhere));
    EXPECT_EQ(userClipboard(), c.after);
    // The next capture takes the user's new copy as their clipboard.
    keyboard_->select("I has a cat");
    EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
    EXPECT_EQ(userClipboard(), c.after);
  }

  // A copy elsewhere while the simulated copy is still awaited is no selection either:
  // the focus left the pressed window.
  focus_->focus(platform::FocusedWindow{1, "target.Target"});
  afterNextChord('c', 20ms, [&] {
    focus_->focus(platform::FocusedWindow{7, "other.Other"});
    clipboard_->setText("copied during the press", 7);
  });
  keyboard_->select("");
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  EXPECT_EQ(userClipboard(), "copied during the press");

  // The pressed window's own late copy is still undone.
  focus_->focus(platform::FocusedWindow{1, "target.Target"});
  keyboard_->select("late selection");
  keyboard_->copyLate(150ms);
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  ASSERT_TRUE(reaches(ClipState::Restored));
  EXPECT_EQ(userClipboard(), "copied during the press");
}

// The focus that decides whether a take is the copy is the one when the desktop
// reported the take, whoever made it and however late the program reads it.
TEST_F(ClipboardCaptureTest, ATakeIsJudgedByTheFocusWhenItHappened) {
  constexpr std::uint64_t kHelper = 40;  // serves the pressed application's clipboard
  struct Case {
    std::string name;
    std::function<void()> duringCopy;  // 20 ms after Ctrl+C
    std::string selection;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"a helper's take after the focus moved away and back",
       [&] {
         focus_->focus(platform::FocusedWindow{7, "other.Other"});
         clipboard_->setText("copied in the other window", kHelper);
         focus_->focus(platform::FocusedWindow{1, "target.Target"});
       },
       "", "copied in the other window"},
      {"a take from the pressed window's own connection while another window has the focus",
       [&] {
         focus_->focus(platform::FocusedWindow{7, "other.Other"});
         clipboard_->setText("copied in the other window", 1);
       },
       "", "copied in the other window"},
      {"a helper's take while the pressed window has the focus",
       [&] { clipboard_->setText("I has a cat", kHelper); }, "I has a cat", "mine"},
  };
  onFakeClock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focus_->focus(platform::FocusedWindow{1, "target.Target"});
    clipboard_->setText("mine");
    keyboard_->select("");
    afterNextChord('c', 20ms, c.duringCopy);
    EXPECT_EQ(readSelection(*capture_, logger_, nullptr), c.selection);
    EXPECT_EQ(userClipboard(), c.after);
  }
}

// A take the desktop reported with no focus is judged by the focus when it is read:
// a copy the learner makes in another window during the copy's wait is theirs.
TEST_F(ClipboardCaptureTest, ATakeWithNoFocusAtItIsJudgedByTheFocusWhenRead) {
  constexpr std::uint64_t kHelper = 40;  // not the pressed window's connection
  struct Case {
    std::string name;
    std::uint64_t focusAtTake;
    std::string selection;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"another window has the focus", 7, "", "copied"},
      {"the pressed window has the focus", 1, "copied", "mine"},
  };
  onFakeClock();
  clipboard_->stampFocusFrom(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focus_->focus(platform::FocusedWindow{1, "target.Target"});
    clipboard_->setText("mine");
    keyboard_->select("");
    afterNextChord('c', 20ms, [&] {
      focus_->focus(platform::FocusedWindow{c.focusAtTake, "some.Window"});
      clipboard_->setText("copied", kHelper);
    });
    EXPECT_EQ(readSelection(*capture_, logger_, nullptr), c.selection);
    EXPECT_EQ(userClipboard(), c.after);
  }
}

// The late-copy watch judges the state after every slice, event or not: a late copy
// another reader of the stream took in while the watch was between its wait and its
// read is still undone.
TEST_F(ClipboardCaptureTest, ALateCopyAnotherReaderTookInIsStillUndone) {
  withFocus();
  clipboard_->setText("mine");
  keyboard_->select("");
  std::uint64_t chordAt = 0;
  keyboard_->afterChord([&](char) { chordAt = clipboard_->serverTime(); });
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  keyboard_->afterChord(nullptr);
  clipboard_->betweenWaitAndRead([&] {
    // Dated at the chord, as toolkits date a copy.
    clipboard_->setText("late selection", 1, chordAt);
    EXPECT_EQ(capture_->restore(), "empty");  // reads the stream: the copy is taken in
  });
  ASSERT_TRUE(reaches(ClipState::Restored));
  EXPECT_EQ(userClipboard(), "mine");
}

// A new capture stops the watch for the last one's late copy: the new capture's own
// copy is not the old chord's, and is put back once, by its own restore.
TEST_F(ClipboardCaptureTest, ANewCaptureStopsTheLastOnesLateCopyWatch) {
  withFocus();
  clipboard_->setText("mine");
  keyboard_->select("");
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  keyboard_->select("I has a cat");
  // The new copy stays on the clipboard a while before it is read.
  keyboard_->afterChord([](char letter) {
    if (letter == 'c') std::this_thread::sleep_for(200ms);
  });
  const auto before = clipboard_->writes().size();
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
  keyboard_->afterChord(nullptr);
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_FALSE(testing::eventually(
      [&] {
        return logged(logs::Level::Debug,
                      "[clipboard] a late copy replaced the clipboard; put the saved content back");
      },
      600ms));
  EXPECT_EQ(clipboard_->writes().size(), before + 1);
}

// An owner who takes the clipboard just before the put-back, unheard of when it is
// written, keeps it: the put-back is dated at the last change the capture took in.
TEST_F(ClipboardCaptureTest, AnOwnerWhoTookTheClipboardJustBeforeThePutBackKeepsIt) {
  clipboard_->setText("mine");
  capture_->save();
  capture_->writeTransient("corrected");
  clipboard_->takeBeforeNextWrite("copied just now", 7);
  EXPECT_EQ(capture_->restore(), "restored");
  EXPECT_EQ(userClipboard(), "copied just now");
  EXPECT_EQ(capture_->state(), ClipState::Elsewhere);
}

// The program's own release dates the next put-back as any change does: after a clear
// that no dated change came before (undated takes), an owner who took the clipboard
// after it, unheard of when the late copy is undone, keeps it.
TEST_F(ClipboardCaptureTest, TheProgramsReleaseDatesTheNextPutBack) {
  withFocus();
  keyboard_->select("");
  // An empty clipboard; the copy comes undated and is cleared back at a fresh time.
  afterNextChord('c', 20ms, [&] { clipboard_->setText("I has a cat", 1, 0); });
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
  ASSERT_EQ(userClipboard(), "<empty>");
  // The next press copies nothing in time; its late copy (undated) is undone, just
  // after another owner took the clipboard unheard of.
  afterNextChord('c', 150ms, [&] { clipboard_->setText("late selection", 1, 0); });
  clipboard_->takeBeforeNextWrite("copied just now", 7);
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
  ASSERT_TRUE(reaches(ClipState::Elsewhere));
  EXPECT_EQ(userClipboard(), "copied just now");
}

// An application whose clipboard a helper process serves (Wine): the copy is judged
// by the focus, not by who owns the clipboard.
TEST_F(ClipboardCaptureTest, ACopyServedByAHelperProcessIsTheSelection) {
  withFocus();
  clipboard_->setText("mine");
  keyboard_->select("I has a cat");
  keyboard_->targetWindow(40);  // the helper's window, no relation to window 1
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
  EXPECT_EQ(userClipboard(), "mine");
}

// Another application's copy around a capture is the learner's newest clipboard: it
// is kept, never taken for the selection, and no chord or write goes over it. Window 1
// is the pressed (focused) one, 7 another application that copies without the focus.
TEST_F(ClipboardCaptureTest, AnotherApplicationsCopyAroundACaptureIsKept) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool paste;
    std::optional<std::string> selection;  // nothing: the capture is refused
    std::string after;
  };
  const std::vector<Case> cases = {
      {"during the save, while the owner is still read",
       [&] { clipboard_->duringNextRead([&] { clipboard_->setText("copied meanwhile", 7); }); },
       false, "I has a cat", "copied meanwhile"},
      {"between the save and Ctrl+C",
       [&] { keyboard_->onModifierWait([&] { clipboard_->setText("copied meanwhile", 7); }); },
       false, std::nullopt, "copied meanwhile"},
      {"during the copy wait, before the pressed application copies",
       [&] {
         // The pressed application copies 60 ms after Ctrl+C, dated when it does.
         keyboard_->select("");
         afterNextChord('c', 20ms, [&] {
           clipboard_->setText("copied meanwhile", 7);
           clipboard_->schedule(40ms, [&] { clipboard_->setText("I has a cat", 1); });
         });
       },
       false, "I has a cat", "copied meanwhile"},
      {"during the paste's save",
       [&] { clipboard_->duringNextRead([&] { clipboard_->setText("copied meanwhile", 7); }); },
       true, "I have a cat", "copied meanwhile"},
  };
  onFakeClock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->setText("mine");
    keyboard_->select("I has a cat");
    const auto chords = keyboard_->chords().size();
    c.arrange();
    if (c.paste) {
      EXPECT_EQ(pasteText(*capture_, logger_, "I have a cat", nullptr), PasteResult::Taken);
      EXPECT_EQ(keyboard_->pasted().back(), *c.selection);
    } else if (c.selection) {
      EXPECT_EQ(readSelection(*capture_, logger_, nullptr), *c.selection);
    } else {
      EXPECT_THROW(readSelection(*capture_, logger_, nullptr), ClipboardTakenMeanwhile);
      EXPECT_EQ(keyboard_->chords().size(), chords) << "no Ctrl+C over the new copy";
    }
    keyboard_->onModifierWait(nullptr);
    EXPECT_EQ(userClipboard(), c.after);
    EXPECT_FALSE(capture_->hasSnapshot());
  }

  // Between the paste's save and its write: nothing written over the new copy.
  clipboard_->setText("mine");
  capture_->save();
  clipboard_->setText("copied meanwhile", 7);
  const auto writes = clipboard_->writes().size();
  EXPECT_THROW(capture_->writeTransient("I have a cat"), ClipboardTakenMeanwhile);
  EXPECT_EQ(capture_->restore(), "restored");
  EXPECT_TRUE(capture_->keptAnotherTake());
  EXPECT_EQ(userClipboard(), "copied meanwhile");
  EXPECT_EQ(clipboard_->writes().size(), writes) << "nothing written over it";
}

// The pressed application's answer to Ctrl+C after the wait (dated when it came, as a
// toolkit dates a copy made outside its key handler): the program's own copy, late, so
// it is undone and the learner told, unless the learner acted since the chord (then it
// is their own copy) or the take is another application's. Times are after Ctrl+C; the
// copy's wait is 100 ms, the watch after it 300 ms.
TEST_F(ClipboardCaptureTest, ALateAnswerToCtrlCIsUndoneAndTold) {
  struct Case {
    std::string name;
    bool tellsLearnerInput;
    bool learnerPresses;
    std::uint64_t owner;
    ClipState ends;
    std::string after;
    int told;
  };
  const std::vector<Case> cases = {
      {"the pressed application, the learner idle", true, false, 1, ClipState::Restored, "mine", 1},
      {"the learner pressed a key first: their own copy", true, true, 1, ClipState::Elsewhere,
       "I has a cat", 0},
      {"the learner's input cannot be told: the date decides", false, false, 1,
       ClipState::Elsewhere, "I has a cat", 0},
      {"another application", true, false, 7, ClipState::Elsewhere, "I has a cat", 0},
  };
  onFakeClock();
  int told = 0;
  capture_->onLateCopyUndone([&] { ++told; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    told = 0;
    clipboard_->setText("mine");
    keyboard_->select("");
    keyboard_->tellsLearnerInput(c.tellsLearnerInput);
    afterNextChord('c', 150ms, [&] {
      if (c.learnerPresses) keyboard_->learnerPresses();
      clipboard_->setText("I has a cat", c.owner);
    });
    EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "");
    ASSERT_TRUE(reaches(c.ends));
    EXPECT_EQ(userClipboard(), c.after);
    EXPECT_TRUE(testing::eventually([&] { return told == c.told; }));
  }
  keyboard_->tellsLearnerInput(false);
}

// An owner that goes away in the middle of the save's read leaves the clipboard empty,
// not as it was: the caller is told so.
TEST_F(ClipboardCaptureTest, AnOwnerGoneDuringTheSaveIsToldAsSuch) {
  ClipboardContents slow;
  slow.targets = {{"UTF8_STRING", "mine"}};
  slow.text = "mine";
  slow.complete = false;
  slow.notSaved = {"image/png"};
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "stays");
    clipboard_->setContents(slow, 7);
    if (gone) clipboard_->duringNextRead([&] { clipboard_->dropOwner(); });
    try {
      readSelection(*capture_, logger_, nullptr);
      ADD_FAILURE() << "the clipboard was taken";
    } catch (const ClipboardNotSaved& e) {
      EXPECT_EQ(e.ownerGone(), gone);
    }
    EXPECT_TRUE(keyboard_->chords().empty());
    EXPECT_EQ(userClipboard(), gone ? "<empty>" : "mine");
  }
}

TEST_F(ClipboardCaptureTest, ANewCaptureWaitsForTheRunningOneToRestore) {
  clipboard_->setText("mine");
  capture_->save();
  capture_->writeTransient("corrected");
  auto second = std::async(std::launch::async, [&] { return capture_->save(); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  capture_->restore();
  auto info = second.get();
  EXPECT_EQ(info.items, 1);
  EXPECT_EQ(capture_->restore(), "restored");
  EXPECT_EQ(userClipboard(), "mine");
}

// A fault at each step of a capture or a paste: the user's clipboard comes back.
TEST_F(ClipboardCaptureTest, EveryFailedStepGivesTheClipboardBack) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    bool paste;
  };
  const std::vector<Case> cases = {
      {"copy chord", [&] { keyboard_->failNext('c', "no XTest"); }, false},
      {"modifiers held at copy", [&] { keyboard_->holdModifiers(true); }, false},
      {"transient write", [&] { clipboard_->failNext("writeText", "no owner"); }, true},
      {"paste chord", [&] { keyboard_->failNext('v', "no XTest"); }, true},
      {"modifiers held at paste", [&] { keyboard_->holdModifiers(true); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->setText("mine");
    keyboard_->select("selected");
    c.fault();
    if (c.paste) {
      EXPECT_THROW((void)pasteText(*capture_, logger_, "corrected", nullptr), CaptureError);
    } else {
      EXPECT_THROW(readSelection(*capture_, logger_, nullptr), CaptureError);
    }
    keyboard_->holdModifiers(false);
    EXPECT_EQ(userClipboard(), "mine");
    EXPECT_FALSE(capture_->hasSnapshot());
  }
}

TEST_F(ClipboardCaptureTest, AnAbortBetweenStepsStillRestores) {
  clipboard_->setText("mine");
  keyboard_->select("selected");
  auto signal = CancellationToken::create();
  keyboard_->afterChord([&](char) { signal->cancel(kReasonNewRequest); });
  EXPECT_THROW(readSelection(*capture_, logger_, signal), OperationAborted);
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_FALSE(capture_->hasSnapshot());
}

TEST_F(ClipboardCaptureTest, ReadAndPasteLogTheirSteps) {
  clipboard_->setText("mine");
  keyboard_->select("I has a cat");
  EXPECT_EQ(readSelection(*capture_, logger_, nullptr), "I has a cat");
  EXPECT_EQ(userClipboard(), "mine");
  pasteText(*capture_, logger_, "I have a cat", nullptr);
  EXPECT_EQ(keyboard_->pasted(), std::vector<std::string>{"I have a cat"});
  EXPECT_EQ(userClipboard(), "mine");
  EXPECT_EQ(keyboard_->chords(), (std::vector<std::string>{"ctrl+c", "ctrl+v"}));
  for (const char* line :
       {"[correction] clipboard read {\"length\":11}", "[correction] clipboard restored after read",
        "[correction] clipboard restored after paste"}) {
    EXPECT_TRUE(logged(logs::Level::Debug, line)) << line;
  }
}

// The state machine alone: event sequences and the decision a restore takes after them.
TEST(ClipStateMachine, EventSequencesDecideTheRestore) {
  using I = ClipInput;
  using S = ClipState;
  using A = RestoreAction;
  struct Row {
    const char* story;
    std::vector<ClipInput> inputs;
    ClipState state;
    RestoreAction action;
  };
  const Row rows[] = {
      {"nothing happened since the save", {}, S::User, A::Leave},
      {"the pressed application copied", {I::TargetCopied}, S::Copied, A::PutBack},
      {"it copied twice (toolkits that own it again)",
       {I::TargetCopied, I::TargetCopied},
       S::Copied,
       A::PutBack},
      {"the user copied elsewhere before the chord was answered",
       {I::OtherTook},
       S::Elsewhere,
       A::KeepTheirs},
      {"the user copied elsewhere after the target's copy",
       {I::TargetCopied, I::OtherTook},
       S::Elsewhere,
       A::KeepTheirs},
      {"the program's text is on offer", {I::ProgramWrote}, S::Offered, A::PutBack},
      {"a copy over the text a failed restore left",
       {I::ProgramWrote, I::TargetCopied},
       S::Copied,
       A::PutBack},
      {"a copy elsewhere during the paste wait",
       {I::ProgramWrote, I::OtherTook},
       S::Elsewhere,
       A::KeepTheirs},
      {"put back, and the capture not yet ended",
       {I::ProgramWrote, I::ProgramRestored},
       S::Restored,
       A::Leave},
      {"a late copy after the put-back",
       {I::TargetCopied, I::ProgramRestored, I::TargetCopied},
       S::Copied,
       A::PutBack},
      {"someone else after the put-back",
       {I::ProgramWrote, I::ProgramRestored, I::OtherTook},
       S::Elsewhere,
       A::KeepTheirs},
      {"a failed restore left the program's text: the next write offers again",
       {I::ProgramWrote, I::ProgramWrote},
       S::Offered,
       A::PutBack},
      {"the owner went away before the chord: the target's copy still counts",
       {I::OwnerGone, I::TargetCopied},
       S::Copied,
       A::PutBack},
      {"the owner went away and nothing was copied", {I::OwnerGone}, S::User, A::Leave},
      {"the application that copied went away: the user's content still goes back",
       {I::TargetCopied, I::OwnerGone},
       S::Copied,
       A::PutBack},
      {"the put-back went away: nobody took the clipboard",
       {I::TargetCopied, I::ProgramRestored, I::OwnerGone},
       S::Restored,
       A::Leave},
      {"the put-back went away, then the chord's late copy: still undone",
       {I::ProgramWrote, I::ProgramRestored, I::OwnerGone, I::TargetCopied},
       S::Copied,
       A::PutBack},
      {"a new snapshot over the program's text starts again",
       {I::ProgramWrote, I::NewSnapshot},
       S::User,
       A::Leave},
      {"a new snapshot after another owner's take starts again",
       {I::OtherTook, I::NewSnapshot},
       S::User,
       A::Leave},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.story);
    ClipState state = S::User;
    for (auto input : row.inputs) state = nextClipState(state, input);
    EXPECT_EQ(state, row.state);
    EXPECT_EQ(restoreActionFor(state, true), row.action);
    // With no snapshot waiting (never saved, or the exit put it back) a restore has no
    // capture to end, whatever the clipboard went through.
    EXPECT_EQ(restoreActionFor(state, false), A::Nothing);
  }
}

// What each event feeds the table, from the facts the capture gathers about it.
TEST(ClipStateMachine, EventsReadAsTheTablesInputs) {
  using K = platform::ClipboardEvent::Kind;
  using F = WindowFocus;
  using I = ClipInput;
  struct Row {
    const char* story;
    ClipEventFacts facts;
    std::optional<ClipInput> input;
  };
  auto take = [](bool afterChord, bool inTime, bool pressedConnection, F atTake, F whenRead) {
    ClipEventFacts facts;
    facts.afterCopyChord = afterChord;
    facts.inTime = inTime;
    facts.fromPressedConnection = pressedConnection;
    facts.focusAtTake = atTake;
    facts.focusWhenRead = whenRead;
    return facts;
  };
  auto late = [&](bool pressedApplication, std::optional<bool> learnerActed) {
    ClipEventFacts facts = take(true, false, pressedApplication, F::Pressed, F::Unknown);
    facts.fromPressedApplication = pressedApplication;
    facts.learnerActed = learnerActed;
    return facts;
  };
  auto own = [](K kind, OwnWrite write) {
    ClipEventFacts facts;
    facts.kind = kind;
    facts.ownWrite = write;
    return facts;
  };
  const Row rows[] = {
      {"the program's text goes on", own(K::OwnTake, OwnWrite::Text), I::ProgramWrote},
      {"the user's content goes back", own(K::OwnTake, OwnWrite::UserContent), I::ProgramRestored},
      {"an own take no write of this capture made", own(K::OwnTake, OwnWrite::None), std::nullopt},
      {"the program cleared the clipboard", own(K::OwnRelease, OwnWrite::None), I::ProgramRestored},
      {"the owner went away", own(K::Emptied, OwnWrite::None), I::OwnerGone},
      {"a request changes no owner", own(K::Request, OwnWrite::None), std::nullopt},
      {"a take with no copy chord awaiting (a cut during the paste wait)",
       take(false, true, true, F::Pressed, F::Unknown), I::OtherTook},
      {"a take dated after the chord plus the copy cap",
       take(true, false, true, F::Pressed, F::Unknown), I::OtherTook},
      {"the pressed window had the focus at the take",
       take(true, true, false, F::Pressed, F::Other), I::TargetCopied},
      {"another window had the focus at the take, even from the pressed connection",
       take(true, true, true, F::Other, F::Pressed), I::OtherTook},
      {"focus unknown at the take: the pressed window's connection",
       take(true, true, true, F::Unknown, F::Other), I::TargetCopied},
      {"focus unknown at the take: another owner while another window is focused",
       take(true, true, false, F::Unknown, F::Other), I::OtherTook},
      {"focus unknown at the take: a helper while the pressed window is focused",
       take(true, true, false, F::Unknown, F::Pressed), I::TargetCopied},
      {"the focus cannot be told at all", take(true, true, false, F::Unknown, F::Unknown),
       I::TargetCopied},
      {"past the cap: the pressed application, the learner idle (the chord's late answer)",
       late(true, false), I::TargetCopied},
      {"past the cap: the pressed application after the learner acted (their own copy)",
       late(true, true), I::OtherTook},
      {"past the cap: the pressed application, the learner's input unknown",
       late(true, std::nullopt), I::OtherTook},
      {"past the cap: another application, the learner idle", late(false, false), I::OtherTook},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.story);
    EXPECT_EQ(clipInputFor(row.facts), row.input);
  }
}

// After a copy chord that had no answer within its cap: whether the restore watches for
// its late answer, and what the watch does with each event it hears.
TEST(ClipStateMachine, OnlyAnUnansweredCopyIsWatchedAndOnlyItsCopyIsUndone) {
  using S = ClipState;
  struct Row {
    ClipState state;
    bool unanswered;
    bool watched;
    LateCopyStep step;
  };
  const Row rows[] = {
      {S::User, true, true, LateCopyStep::Wait},
      {S::User, false, false, LateCopyStep::Wait},
      {S::Copied, true, true, LateCopyStep::PutBack},
      {S::Offered, true, true, LateCopyStep::Wait},
      {S::Restored, true, true, LateCopyStep::Wait},
      {S::Elsewhere, true, false, LateCopyStep::Stop},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.state)) +
                 (row.unanswered ? " unanswered" : " answered"));
    EXPECT_EQ(watchForLateCopyAfter(row.state, row.unanswered), row.watched);
    EXPECT_EQ(lateCopyStepFor(row.state), row.step);
  }
}

// The rules beside the table: when a save keeps its snapshot, and what a put-back
// writes for what was saved.
TEST(ClipStateMachine, TheSaveKeepsItsSnapshotOnlyOverWhatTheProgramLeft) {
  struct Row {
    const char* story;
    ClipState state;
    bool pending;
    bool keep;
  };
  const Row rows[] = {
      {"a late copy the watch had no time to undo", ClipState::Copied, false, true},
      {"a capture that could not restore its copy", ClipState::Copied, true, true},
      {"the program's text a failed restore left", ClipState::Offered, true, true},
      {"the program's text outside any capture", ClipState::Offered, false, false},
      {"the user's own clipboard", ClipState::User, false, false},
      {"another owner's take", ClipState::Elsewhere, true, false},
      {"put back", ClipState::Restored, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.story);
    EXPECT_EQ(keepSnapshotAtSave(row.state, row.pending), row.keep);
  }
}

TEST(ClipStateMachine, APutBackWritesWhatWasSavedAndAnEmptyClipboardStaysEmpty) {
  ClipboardContents empty;
  // An owner that answered with nothing readable (a save cut short is never put back).
  ClipboardContents unreadable;
  unreadable.owned = true;
  ClipboardContents text;
  text.owned = true;
  text.targets = {{"UTF8_STRING", "mine"}};
  EXPECT_EQ(putBackKindFor(empty), PutBackKind::Empty);
  EXPECT_EQ(putBackKindFor(unreadable), PutBackKind::Unreadable);
  EXPECT_EQ(putBackKindFor(text), PutBackKind::Write);
}

}  // namespace
}  // namespace quorvo::correction
