#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/linux/x11_focus.h"
#include "platform/linux/x11_keyboard.h"
#include "unit/x11/x_session.h"
#include "unit/x11/x_test_client.h"

namespace quorvo::platform {
namespace {

using namespace std::chrono_literals;
using testing::KeyRecord;
using testing::XTestClient;
using testing::XvfbServer;

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XvfbServer::start(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    user_ = std::make_unique<XTestClient>(server_->display());
    ASSERT_TRUE(user_->connected());
  }

  static inline std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<XTestClient> user_;
};

class X11KeyboardTest : public X11DesktopTest {
 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    auto opened = X11Keyboard::open(server_->display());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Keyboard>>(opened))
        << std::get<std::string>(opened);
    keyboard_ = std::get<std::shared_ptr<X11Keyboard>>(opened);
  }
  void TearDown() override {
    if (layoutsChanged_) XTestClient::setLayouts(server_->display(), "us");
  }

  // The chord the target window saw: Control down, the letter with Control, both up.
  void expectChord(const std::vector<KeyRecord>& keys, const std::string& letter, int group) {
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_TRUE(keys[0].press);
    EXPECT_EQ(keys[0].key.rfind("Control", 0), 0u) << keys[0].key;
    EXPECT_TRUE(keys[1].press);
    EXPECT_EQ(keys[1].key, letter);
    EXPECT_TRUE(keys[1].control);
    EXPECT_FALSE(keys[1].shift);
    EXPECT_EQ(keys[1].group, group);
    EXPECT_FALSE(keys[2].press);
    EXPECT_EQ(keys[2].key, letter);
    EXPECT_FALSE(keys[3].press);
  }

  std::shared_ptr<X11Keyboard> keyboard_;
  bool layoutsChanged_ = false;
};

TEST_F(X11KeyboardTest, SendsCopyAndPasteChordsToTheFocusedWindow) {
  user_->showFocusedWindow("target", "Target");
  ASSERT_EQ(keyboard_->sendControlChord('c'), std::nullopt);
  expectChord(user_->keys(4, 3s), "c", 0);
  user_->showFocusedWindow("target", "Target");
  ASSERT_EQ(keyboard_->sendControlChord('v'), std::nullopt);
  expectChord(user_->keys(4, 3s), "v", 0);
}

// The program's own chords are never the learner's presses, and nothing is told while
// no watch runs.
TEST_F(X11KeyboardTest, TheProgramsChordsAreNotTheLearnersPresses) {
  EXPECT_EQ(keyboard_->learnerActed(), std::nullopt) << "no watch";
  if (!keyboard_->watchLearnerInput()) GTEST_SKIP() << "no XInput 2 on this server";
  EXPECT_EQ(keyboard_->learnerActed(), false);
  ASSERT_EQ(keyboard_->sendControlChord('c'), std::nullopt);
  ASSERT_EQ(keyboard_->sendControlChord('v'), std::nullopt);
  EXPECT_EQ(keyboard_->learnerActed(), false);
  keyboard_->stopWatchingLearnerInput();
  EXPECT_EQ(keyboard_->learnerActed(), std::nullopt);
}

TEST_F(X11KeyboardTest, TypesTheLatinLetterWhenTheFirstLayoutHasNone) {
  if (!XTestClient::setLayouts(server_->display(), "ru,us")) {
    GTEST_SKIP() << "setxkbmap cannot load the layouts here";
  }
  layoutsChanged_ = true;
  user_->showFocusedWindow("target", "Target");
  ASSERT_EQ(user_->lockedGroup(), 0);
  ASSERT_EQ(keyboard_->sendControlChord('c'), std::nullopt);
  expectChord(user_->keys(4, 3s), "c", 1);
  EXPECT_EQ(user_->lockedGroup(), 0) << "the user's layout comes back";
}

TEST_F(X11KeyboardTest, TypesTheLatinLetterWhileTheUserTypesInAnotherLayout) {
  if (!XTestClient::setLayouts(server_->display(), "us,ru")) {
    GTEST_SKIP() << "setxkbmap cannot load the layouts here";
  }
  layoutsChanged_ = true;
  user_->showFocusedWindow("target", "Target");
  user_->lockGroup(1);
  ASSERT_EQ(keyboard_->sendControlChord('v'), std::nullopt);
  expectChord(user_->keys(4, 3s), "v", 0);
  EXPECT_EQ(user_->lockedGroup(), 1) << "the user's layout comes back";
}

TEST_F(X11KeyboardTest, RefusesLettersOtherThanCopyAndPaste) {
  auto error = keyboard_->sendControlChord('x');
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find('x'), std::string::npos);
}

TEST_F(X11KeyboardTest, FollowsTheKeymapWhenItChangesBetweenChords) {
  // Each change moves the letters away from the keys the chords before it used.
  struct Change {
    std::string layouts;  // empty: the keys of c and v swap their symbols instead
    int group;            // the group the letters are typed in afterwards
    bool waitFirst;       // a modifier wait takes the change's news before the chord
  };
  const Change changes[] = {
      {"us(dvorak)", 0, false}, {"ru,us", 1, true}, {"ru,us(dvorak)", 1, false},
      {"us", 0, true},          {"", 0, false},
  };
  layoutsChanged_ = true;
  user_->showFocusedWindow("target", "Target");
  ASSERT_EQ(keyboard_->sendControlChord('c'), std::nullopt);
  expectChord(user_->keys(4, 3s), "c", 0);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.layouts.empty() ? "c and v swapped" : change.layouts);
    if (change.layouts.empty()) {
      user_->swapKeys("c", "v");
    } else if (!XTestClient::setLayouts(server_->display(), change.layouts)) {
      GTEST_SKIP() << "setxkbmap cannot load " << change.layouts << " here";
    }
    if (change.waitFirst) {
      EXPECT_TRUE(keyboard_->waitModifiersReleased(0ms));
    }
    for (char letter : {'c', 'v'}) {
      user_->showFocusedWindow("target", "Target");
      ASSERT_EQ(keyboard_->sendControlChord(letter), std::nullopt);
      expectChord(user_->keys(4, 3s), std::string(1, letter), change.group);
    }
  }
}

TEST_F(X11KeyboardTest, WaitsUntilTheUsersModifiersAreUp) {
  EXPECT_TRUE(keyboard_->waitModifiersReleased(0ms)) << "nothing held";
  struct Hold {
    // Pressed in order, then released in the same order: the wait ends at the last.
    std::vector<std::string> keys;
    std::string options;  // keyboard options for the keys, on the layouts us,ru
  };
  const Hold holds[] = {
      {{"Control_L"}, ""},
      {{"Shift_L", "Control_R"}, ""},
      {{"Alt_L"}, ""},
      {{"Super_L"}, ""},
      {{"ISO_Level3_Shift"}, ""},
      // Right Alt types in the second layout while held: the chord's letter would too.
      {{"Mode_switch"}, "grp:switch"},
  };
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.keys.back());
    if (!hold.options.empty()) {
      layoutsChanged_ = true;
      if (!XTestClient::setLayouts(server_->display(), "us,ru", hold.options)) {
        GTEST_SKIP() << "setxkbmap cannot load " << hold.options << " here";
      }
    }
    for (const auto& key : hold.keys) user_->key(key, true);
    EXPECT_FALSE(keyboard_->waitModifiersReleased(20ms)) << "still held at the cap";

    std::atomic<bool> done = false;
    bool released = false;
    std::thread waiter([&] {
      released = keyboard_->waitModifiersReleased(10s);
      done = true;
    });
    for (std::size_t i = 0; i + 1 < hold.keys.size(); ++i) {
      user_->key(hold.keys[i], false);
      EXPECT_FALSE(done.load()) << hold.keys.back() << " is still down";
    }
    user_->key(hold.keys.back(), false);
    waiter.join();
    EXPECT_TRUE(released);
  }
}

TEST_F(X11KeyboardTest, LocksAndOtherKeysAreNoHeldModifiers) {
  using Strokes = std::vector<std::pair<std::string, bool>>;
  struct Case {
    std::string name;
    Strokes before;
    Strokes after;  // back to nothing held or locked
  };
  const Strokes capsLockToggle = {{"Caps_Lock", true}, {"Caps_Lock", false}};
  const Strokes numLockToggle = {{"Num_Lock", true}, {"Num_Lock", false}};
  const Case cases[] = {
      {"Caps Lock on", capsLockToggle, capsLockToggle},
      {"Num Lock on", numLockToggle, numLockToggle},
      {"Caps Lock held",
       {{"Caps_Lock", true}},
       {{"Caps_Lock", false}, {"Caps_Lock", true}, {"Caps_Lock", false}}},
      {"a letter held", {{"a", true}}, {{"a", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [key, press] : c.before) user_->key(key, press);
    EXPECT_TRUE(keyboard_->waitModifiersReleased(0ms));

    // A modifier held on top of it still holds the wait, until its release.
    user_->key("Control_L", true);
    EXPECT_FALSE(keyboard_->waitModifiersReleased(0ms));
    bool released = false;
    std::thread waiter([&] { released = keyboard_->waitModifiersReleased(10s); });
    user_->key("Control_L", false);
    waiter.join();
    EXPECT_TRUE(released);

    for (const auto& [key, press] : c.after) user_->key(key, press);
  }
}

class X11FocusTest : public X11DesktopTest {
 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    auto opened = X11Focus::open(server_->display());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Focus>>(opened))
        << std::get<std::string>(opened);
    focus_ = std::get<std::shared_ptr<X11Focus>>(opened);
  }
  std::shared_ptr<X11Focus> focus_;
};

TEST_F(X11FocusTest, TellsTheFocusedWindowAndItsClass) {
  std::uint64_t terminal = user_->showFocusedWindow("xterm", "XTerm");
  auto focused = focus_->focusedWindow();
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(focused->id, terminal);
  EXPECT_EQ(focused->windowClass, "xterm.XTerm");

  std::uint64_t editor = user_->showFocusedWindow("gedit", "Gedit");
  user_->focusChild();
  focused = focus_->focusedWindow();
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(focused->id, editor) << "an inner window counts as its top-level window";
  EXPECT_EQ(focused->windowClass, "gedit.Gedit");

  user_->announceActiveWindow(terminal);
  focused = focus_->focusedWindow();
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(focused->id, terminal) << "a window manager's active window wins";
}

// The window manager's check window is asked once and then trusted until it goes:
// what it names must follow it when it changes, and nothing of it may outlive it.
TEST_F(X11FocusTest, FollowsTheWindowManagerThatComesGoesAndIsReplaced) {
  std::uint64_t terminal = user_->showFocusedWindow("xterm", "XTerm");
  std::uint64_t editor = user_->showFocusedWindow("gedit", "Gedit");
  EXPECT_EQ(focus_->focusedWindowId(), editor) << "no window manager: the input focus";

  user_->announceActiveWindow(terminal);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(focus_->focusedWindowId(), terminal);
  EXPECT_EQ(focus_->focusedWindow()->windowClass, "xterm.XTerm");

  user_->endWindowManager();
  EXPECT_EQ(focus_->focusedWindowId(), editor) << "the stale active window of a dead manager";

  // A new window manager (a new check window) that names another window.
  user_->announceActiveWindow(terminal);
  EXPECT_EQ(focus_->focusedWindowId(), terminal);
  user_->announceActiveWindow(editor);
  EXPECT_EQ(focus_->focusedWindowId(), editor);
  user_->endWindowManager();
  EXPECT_EQ(focus_->focusedWindowId(), editor);
  EXPECT_EQ(focus_->focusedWindow()->windowClass, "gedit.Gedit");
}

}  // namespace
}  // namespace quorvo::platform
