#include <glib.h>
#include <gtest/gtest.h>

#include "platform/linux/x11_hotkeys.h"
#include "unit/x11/x_session.h"
#include "unit/x11/x_test_client.h"

namespace quorvo::platform {
namespace {

using namespace std::chrono_literals;
using testing::KeyRecord;
using testing::XTestClient;
using testing::XvfbServer;

hotkeys::Accelerator accelerator(const char* text) {
  auto parsed = hotkeys::parseAccelerator(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(hotkeys::Accelerator{});
}

class X11HotkeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XvfbServer::start(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    user_ = std::make_unique<XTestClient>(server_->display());
    ASSERT_TRUE(user_->connected());
    auto opened = X11Hotkeys::open(isTerminalWindowClass, server_->display());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11Hotkeys>>(opened))
        << std::get<std::string>(opened);
    hotkeys_ = std::get<std::shared_ptr<X11Hotkeys>>(opened);
  }

  void TearDown() override {
    hotkeys_.reset();
    user_.reset();
  }

  // Runs the main loop until `condition` holds or `cap` passed.
  static bool runLoopUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds cap = 3s) {
    return testing::waitUntil(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return condition();
        },
        cap);
  }

  // Lets the main loop handle what the server has sent by now.
  static void settle() {
    runLoopUntil([] { return false; }, 30ms);
  }

  void pressChord(const std::string& letter) {
    user_->key("Control_L", true);
    user_->key("Shift_L", true);
    user_->key(letter, true);
  }
  void releaseChord(const std::string& letter) {
    user_->key(letter, false);
    user_->key("Shift_L", false);
    user_->key("Control_L", false);
  }

  // The keys the user's window got, running the main loop meanwhile (a press
  // waits for the program's decision there).
  std::vector<KeyRecord> windowKeys(std::size_t count) {
    std::vector<KeyRecord> keys;
    runLoopUntil([&] {
      keys = user_->keys(count, 0ms);
      return keys.size() >= count;
    });
    return keys;
  }

  static inline std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<XTestClient> user_;
  std::shared_ptr<X11Hotkeys> hotkeys_;
};

TEST_F(X11HotkeysTest, RunsOncePerPressAtTheReleaseWhileAHeldKeyRepeats) {
  int runs = 0;
  ASSERT_EQ(hotkeys_->grab("correct", accelerator("CommandOrControl+Shift+C"), {}, [&] { ++runs; }),
            std::nullopt);
  EXPECT_TRUE(hotkeys_->isGrabbed("correct"));
  pressChord("c");
  user_->key("c", true);  // the key repeats while held
  user_->key("c", true);
  settle();
  EXPECT_EQ(runs, 0) << "nothing while the key is down";
  releaseChord("c");
  EXPECT_TRUE(runLoopUntil([&] { return runs == 1; }));
  settle();
  EXPECT_EQ(runs, 1);

  pressChord("c");
  releaseChord("c");
  EXPECT_TRUE(runLoopUntil([&] { return runs == 2; })) << "the next press runs again";
}

TEST_F(X11HotkeysTest, WorksWithCapsLockOn) {
  int runs = 0;
  ASSERT_EQ(hotkeys_->grab("correct", accelerator("Control+Shift+C"), {}, [&] { ++runs; }),
            std::nullopt);
  user_->key("Caps_Lock", true);
  user_->key("Caps_Lock", false);
  pressChord("c");
  releaseChord("c");
  EXPECT_TRUE(runLoopUntil([&] { return runs == 1; }));
  user_->key("Caps_Lock", true);
  user_->key("Caps_Lock", false);
}

TEST_F(X11HotkeysTest, ReleasedKeysNoLongerRun) {
  int runs = 0;
  ASSERT_EQ(hotkeys_->grab("lookup", accelerator("Control+Shift+E"), {}, [&] { ++runs; }),
            std::nullopt);
  hotkeys_->release("lookup");
  EXPECT_FALSE(hotkeys_->isGrabbed("lookup"));
  user_->showFocusedWindow("target", "Target");
  pressChord("e");
  releaseChord("e");
  auto keys = windowKeys(6);
  EXPECT_EQ(keys.size(), 6u) << "the window gets every key";
  settle();
  EXPECT_EQ(runs, 0);
}

TEST_F(X11HotkeysTest, AKeyAnotherProgramHoldsIsAnError) {
  XTestClient other(server_->display());
  other.grabControlShift("e");
  auto error = hotkeys_->grab("lookup", accelerator("Control+Shift+E"), {}, [] {});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text, "Control+Shift+E is already in use by another program");
  EXPECT_EQ(error->reason, HotkeyPort::GrabFailure::Reason::Taken);
  EXPECT_FALSE(hotkeys_->isGrabbed("lookup"));
  int runs = 0;
  EXPECT_EQ(hotkeys_->grab("correct", accelerator("Control+Shift+C"), {}, [&] { ++runs; }),
            std::nullopt)
      << "the other hotkeys still work";
  pressChord("c");
  releaseChord("c");
  EXPECT_TRUE(runLoopUntil([&] { return runs == 1; }));
}

TEST_F(X11HotkeysTest, RefusesTheSameKeysTwiceAndUnknownKeys) {
  ASSERT_EQ(hotkeys_->grab("correct", accelerator("Control+Shift+C"), {}, [] {}), std::nullopt);
  auto twice = hotkeys_->grab("lookup", accelerator("Shift+Ctrl+c"), {}, [] {});
  ASSERT_TRUE(twice.has_value());
  EXPECT_NE(twice->text.find("Control+Shift+C"), std::string::npos);
  hotkeys::Accelerator unknown;
  unknown.control = true;
  unknown.key = "F13";
  EXPECT_TRUE(hotkeys_->grab("lookup", unknown, {}, [] {}).has_value());
  EXPECT_FALSE(hotkeys_->isGrabbed("lookup"));
  // Grabbing again under the same id replaces what it held.
  ASSERT_EQ(hotkeys_->grab("correct", accelerator("Super+K"), {}, [] {}), std::nullopt);
  EXPECT_EQ(hotkeys_->grab("lookup", accelerator("Control+Shift+C"), {}, [] {}), std::nullopt);
}

TEST_F(X11HotkeysTest, ATerminalGetsThePressAsIfNothingHadGrabbedIt) {
  int runs = 0;
  ASSERT_EQ(hotkeys_->grab("correct", accelerator("Control+Shift+C"), {.passToTerminals = true},
                           [&] { ++runs; }),
            std::nullopt);
  user_->showFocusedWindow("xterm", "XTerm");
  pressChord("c");
  releaseChord("c");
  auto keys = windowKeys(6);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_TRUE(keys[2].press);
  EXPECT_EQ(keys[2].key, "c");
  EXPECT_TRUE(keys[2].control);
  EXPECT_TRUE(keys[2].shift);
  EXPECT_FALSE(keys[3].press);
  EXPECT_EQ(keys[3].key, "c");
  settle();
  EXPECT_EQ(runs, 0);

  // Any other window: the program takes the press, and the window never sees the letter.
  user_->showFocusedWindow("gedit", "Gedit");
  pressChord("c");
  releaseChord("c");
  EXPECT_TRUE(runLoopUntil([&] { return runs == 1; }));
  keys = windowKeys(4);
  for (const KeyRecord& k : keys) EXPECT_NE(k.key, "c");

  // And the keyboard is not left frozen: the window gets what is typed next.
  user_->key("x", true);
  user_->key("x", false);
  keys = windowKeys(6);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[4].key, "x");
}

// A window that loses the focus to a grab keeps the keyboard's focus; one left
// for another window does not.
TEST_F(X11HotkeysTest, TellsAGrabFromTheFocusGoneToAnotherWindow) {
  const auto main = user_->showFocusedWindow("quorvo", "Quorvo");
  EXPECT_TRUE(hotkeys_->keyboardFocusWithin(main));
  user_->focusChild();
  EXPECT_TRUE(hotkeys_->keyboardFocusWithin(main)) << "a toolkit focuses a child window";

  XTestClient other(server_->display());
  XTestClient grabber(server_->display());
  grabber.grabControlShift("j");
  pressChord("j");
  EXPECT_TRUE(hotkeys_->keyboardFocusWithin(main)) << "another program's hotkey held down";
  releaseChord("j");

  const auto elsewhere = other.showFocusedWindow("gedit", "Gedit");
  EXPECT_FALSE(hotkeys_->keyboardFocusWithin(main));
  EXPECT_TRUE(hotkeys_->keyboardFocusWithin(elsewhere));
}

// The count includes presses the main loop has not read yet, so that it can be
// asked at once when the focus goes; presses of other keys do not count.
TEST_F(X11HotkeysTest, CountsThePressesOfGrabbedKeysAlsoBeforeTheyAreRead) {
  int runs = 0;
  ASSERT_EQ(hotkeys_->grab("correct", accelerator("Control+Shift+C"), {}, [&] { ++runs; }),
            std::nullopt);
  settle();
  const auto before = hotkeys_->pressCount();
  pressChord("c");
  EXPECT_EQ(hotkeys_->pressCount(), before + 1) << "the press is not read yet";
  releaseChord("c");
  EXPECT_TRUE(runLoopUntil([&] { return runs == 1; }));
  EXPECT_EQ(hotkeys_->pressCount(), before + 1) << "read now, counted once";

  user_->showFocusedWindow("gedit", "Gedit");
  pressChord("e");
  releaseChord("e");
  windowKeys(6);
  EXPECT_EQ(hotkeys_->pressCount(), before + 1) << "keys not grabbed";
}

TEST_F(X11HotkeysTest, GrabsEveryKeyAnAcceleratorCanName) {
  std::vector<std::string> keys = {
      "Space",    "Enter", "Escape", "Backspace", "Tab",   "Delete", "Home", "End", "PageUp",
      "PageDown", "Up",    "Down",   "Left",      "Right", "-",      "=",    "[",   "]",
      "\\",       ";",     "'",      "`",         ",",     ".",      "/"};
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int f = 1; f <= 12; ++f) keys.push_back("F" + std::to_string(f));
  for (const std::string& key : keys) {
    auto parsed = hotkeys::parseAccelerator("Control+Alt+" + key);
    ASSERT_TRUE(parsed.has_value()) << key;
    EXPECT_EQ(hotkeys_->grab("any", *parsed, {}, [] {}), std::nullopt) << key;
  }
  hotkeys_->release("any");
}

TEST(TerminalClassTest, KnowsTerminalEmulatorsByInstanceOrClass) {
  for (const char* terminal :
       {"xterm.XTerm", "xterm.UXTerm", "gnome-terminal-server.Gnome-terminal", "konsole.konsole",
        "kitty.kitty", "Alacritty.Alacritty", "st.st-256color", "urxvt.URxvt",
        "org.wezfurlong.wezterm.org.wezfurlong.wezterm", "xfce4-terminal.Xfce4-terminal"}) {
    EXPECT_TRUE(isTerminalWindowClass(terminal)) << terminal;
  }
  for (const char* other : {"gedit.Gedit", "Navigator.firefox", "libreoffice.libreoffice-writer",
                            "", "xtermish.Editor"}) {
    EXPECT_FALSE(isTerminalWindowClass(other)) << other;
  }
}

}  // namespace
}  // namespace quorvo::platform
