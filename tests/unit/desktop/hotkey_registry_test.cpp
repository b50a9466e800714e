/*
 * Exercises HotkeyRegistry against a FakeHotkeys desktop, which records grabs by name, lets a test
 * press them and can mark key combinations as taken by another program. Each test registers named
 * hotkeys with a handler and an options value, then checks both the fake's held grab and the
 * registry's own record. The tests cover replacement, failed registrations that leave the old grab
 * in place, error codes and their page texts, suspending and taking back, and how stored
 * accelerators are shown.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/hotkey_registry.h"
#include "platform/fake/fake_hotkeys.h"

namespace quorvo::host {
namespace {

using platform::HotkeyPort;

// Turns accelerator text into the parsed form the fake stores, so held grabs can be compared key
// for key; the result is dereferenced without a check.
hotkeys::Accelerator keys(const char* text) {
  return *hotkeys::parseAccelerator(text);
}

class HotkeyRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeHotkeys> desktop = std::make_shared<platform::FakeHotkeys>();
  // The registry is built from desktop, so desktop must be declared above it and initialized
  // first.
  HotkeyRegistry registry{desktop};
  int corrections = 0;
  int lookups = 0;

  // Registers under the name "correct" with the options {true}, which the tests read back as
  // passToTerminals; each press adds one to corrections.
  std::optional<HotkeyError> registerCorrect(const std::string& accelerator) {
    return registry.registerHotkey("correct", accelerator, {true}, [this] { ++corrections; });
  }

  // Checks both sides: the fake holds parsed keys equal to the text, and the registry still
  // reports the original spelling. ASSERT_NE only leaves this helper, not the calling test.
  void expectHeld(const std::string& name, const char* accelerator) {
    const auto* grab = desktop->held(name);
    ASSERT_NE(grab, nullptr) << name;
    EXPECT_EQ(grab->accelerator, keys(accelerator)) << name;
    EXPECT_EQ(registry.accelerator(name), accelerator) << name;
  }
};

TEST_F(HotkeyRegistryTest, ARegisteredHotkeyRunsItsHandlerAndPassesTerminalsOn) {
  ASSERT_EQ(registerCorrect("CommandOrControl+Shift+C"), std::nullopt);
  expectHeld("correct", "CommandOrControl+Shift+C");
  EXPECT_TRUE(desktop->held("correct")->options.passToTerminals);
  // press returns true while a grab exists and false after unregisterHotkey has released it.
  EXPECT_TRUE(desktop->press("correct"));
  EXPECT_EQ(corrections, 1);

  registry.unregisterHotkey("correct");
  EXPECT_FALSE(registry.isRegistered("correct"));
  EXPECT_FALSE(desktop->press("correct"));
}

TEST_F(HotkeyRegistryTest, RegisteringAgainReplacesTheGrab) {
  ASSERT_EQ(registerCorrect("CommandOrControl+Shift+C"), std::nullopt);
  // The second handler adds 10; ending at 10 rather than 11 shows the first handler was dropped
  // along with its grab.
  ASSERT_EQ(registry.registerHotkey("correct", "Alt+K", {true}, [this] { corrections += 10; }),
            std::nullopt);
  expectHeld("correct", "Alt+K");
  desktop->press("correct");
  EXPECT_EQ(corrections, 10);
}

TEST_F(HotkeyRegistryTest, AFailedRegistrationKeepsThePreviousHotkeyWorking) {
  ASSERT_EQ(registerCorrect("CommandOrControl+Shift+C"), std::nullopt);
  ASSERT_EQ(registry.registerHotkey("lookup", "Control+Shift+E", {true}, [this] { ++lookups; }),
            std::nullopt);
  // Makes the fake refuse Alt+K with this message, which the Taken error must carry unchanged.
  desktop->takenByAnotherProgram(keys("Alt+K"), "Alt+K is held by another program");

  using Code = HotkeyError::Code;
  struct Case {
    const char* accelerator;
    HotkeyError error;
    // commandErrorText writes the code in lower camel case, then ": " and the message.
    const char* command;  // what the page receives
  } cases[] = {
      {"Alt+K",
       {Code::Taken, "Alt+K is held by another program"},
       "taken: Alt+K is held by another program"},
      {"Ctrl+Shift+Ü",
       {Code::Invalid, "\"Ctrl+Shift+Ü\" is not a key combination that can be a hotkey"},
       "invalid: \"Ctrl+Shift+Ü\" is not a key combination that can be a hotkey"},
      {"Shift+",
       {Code::Invalid, "\"Shift+\" is not a key combination that can be a hotkey"},
       "invalid: \"Shift+\" is not a key combination that can be a hotkey"},
      {"K",
       {Code::NeedsModifier, "\"K\" has no modifier key (Ctrl, Shift, Alt or Super)"},
       "needsModifier: \"K\" has no modifier key (Ctrl, Shift, Alt or Super)"},
      // The same keys as the look-up hotkey, in another spelling.
      {"Ctrl+Shift+E",
       {Code::Conflict, "That shortcut is already used by the other hotkey."},
       "conflict: That shortcut is already used by the other hotkey."},
  };
  // Every failed attempt on "correct" must leave both grabs exactly as they were. The final press
  // still runs the first handler, so corrections is 1.
  for (const auto& c : cases) {
    auto error = registry.registerHotkey("correct", c.accelerator, {true}, [] {});
    ASSERT_TRUE(error.has_value()) << c.accelerator;
    EXPECT_EQ(*error, c.error) << c.accelerator;
    EXPECT_EQ(commandErrorText(*error), c.command) << c.accelerator;
    expectHeld("correct", "CommandOrControl+Shift+C");
    expectHeld("lookup", "Control+Shift+E");
  }
  desktop->press("correct");
  EXPECT_EQ(corrections, 1);
}

TEST_F(HotkeyRegistryTest, AHotkeyTakenAtStartLeavesTheOtherOne) {
  // A combination taken before start fails only its own hotkey; "lookup" registers normally
  // afterwards.
  desktop->takenByAnotherProgram(keys("CommandOrControl+Shift+C"), "taken");
  EXPECT_EQ(registerCorrect("CommandOrControl+Shift+C"),
            (HotkeyError{HotkeyError::Code::Taken, "taken"}));
  EXPECT_FALSE(registry.isRegistered("correct"));
  EXPECT_EQ(registry.registerHotkey("lookup", "CommandOrControl+Shift+E", {true}, [] {}),
            std::nullopt);
  EXPECT_TRUE(registry.isRegistered("lookup"));
}

TEST_F(HotkeyRegistryTest, EscapeIsTheOneBareKey) {
  // Escape is accepted with no modifier, unlike "K", and {false} turns passToTerminals off.
  EXPECT_EQ(registry.registerHotkey("escape", "Escape", {false}, [] {}), std::nullopt);
  EXPECT_FALSE(desktop->held("escape")->options.passToTerminals);
}

TEST_F(HotkeyRegistryTest, ASuspendedHotkeyComesBackAsItWasWhileTheOtherKeepsWorking) {
  ASSERT_EQ(registerCorrect("Control+Alt+K"), std::nullopt);
  ASSERT_EQ(registry.registerHotkey("lookup", "Control+Shift+E", {true}, [this] { ++lookups; }),
            std::nullopt);

  // Suspending releases the grab but remembers it, so only "lookup" still answers presses.
  registry.suspend("correct");
  EXPECT_TRUE(registry.isSuspended("correct"));
  EXPECT_FALSE(desktop->press("correct"));
  EXPECT_TRUE(desktop->press("lookup"));
  EXPECT_EQ(lookups, 1);

  // resumeSuspended grabs each remembered hotkey again with its old keys, options and handler. It
  // lists the restored names and clears them, so a second call returns nothing.
  auto resumed = registry.resumeSuspended();
  EXPECT_EQ(resumed.names, std::vector<std::string>{"correct"});
  EXPECT_TRUE(resumed.failures.empty());
  expectHeld("correct", "Control+Alt+K");
  EXPECT_TRUE(desktop->held("correct")->options.passToTerminals);
  EXPECT_TRUE(desktop->press("correct"));
  EXPECT_EQ(corrections, 1);
  EXPECT_FALSE(registry.isSuspended("correct"));
  EXPECT_TRUE(registry.resumeSuspended().names.empty()) << "taken back once";
}

// Each way of ending a suspension by hand (register anew, re-register the old keys, unregister)
// must clear the suspended mark, so a later resume restores nothing.
TEST_F(HotkeyRegistryTest, ARecordingThatEndsItselfLeavesNothingToTakeBack) {
  struct Case {
    const char* name;
    std::function<void()> end;
    const char* held;  // what "correct" holds afterwards, or none
  } cases[] = {
      {"a new combination registered",
       [this] { ASSERT_EQ(registerCorrect("Alt+K"), std::nullopt); }, "Alt+K"},
      {"the previous one registered again",
       [this] { ASSERT_EQ(registerCorrect("Control+Alt+K"), std::nullopt); }, "Control+Alt+K"},
      {"let go for good", [this] { registry.unregisterHotkey("correct"); }, nullptr},
  };
  for (const auto& c : cases) {
    // Every case starts from Control+Alt+K; this also replaces whatever the previous case left
    // behind.
    ASSERT_EQ(registerCorrect("Control+Alt+K"), std::nullopt) << c.name;
    registry.suspend("correct");
    c.end();
    EXPECT_FALSE(registry.isSuspended("correct")) << c.name;
    auto resumed = registry.resumeSuspended();
    EXPECT_TRUE(resumed.names.empty() && resumed.failures.empty()) << c.name;
    if (c.held) {
      expectHeld("correct", c.held);
    } else {
      EXPECT_FALSE(registry.isRegistered("correct")) << c.name;
    }
  }
}

TEST_F(HotkeyRegistryTest, AHotkeyThatCannotBeTakenBackIsReportedAndNotTriedAgain) {
  ASSERT_EQ(registerCorrect("Control+Alt+K"), std::nullopt);
  registry.suspend("correct");
  // The keys are taken while suspended, so resume fails. The failure is reported as a name and
  // message pair, and the hotkey is forgotten, not kept for a retry.
  desktop->takenByAnotherProgram(keys("Control+Alt+K"), "Control+Alt+K is held by another program");
  auto resumed = registry.resumeSuspended();
  EXPECT_TRUE(resumed.names.empty());
  ASSERT_EQ(resumed.failures.size(), 1u);
  EXPECT_EQ(resumed.failures[0].first, "correct");
  EXPECT_EQ(resumed.failures[0].second, "Control+Alt+K is held by another program");
  EXPECT_FALSE(registry.isSuspended("correct"));
  EXPECT_FALSE(registry.isRegistered("correct"));

  // Suspending what holds nothing leaves nothing to take back.
  registry.suspend("lookup");
  // "lookup" was never registered in this test, so suspending it marks nothing.
  EXPECT_FALSE(registry.isSuspended("lookup"));
}

TEST(DisplayAccelerator, ReadsAsOnALinuxKeyboard) {
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"CommandOrControl+Shift+C", "Ctrl+Shift+C"},
      {"Control+Alt+Up", "Ctrl+Alt+\u2191"},
      {"Super+Escape", "Super+Esc"},
      {"Meta+Option+F5", "Super+Alt+F5"},
      {"Whatever", "Whatever"},
  };
  // Expected mapping: CommandOrControl and Control become Ctrl, Meta becomes Super, Option becomes
  // Alt, Escape becomes Esc and Up becomes an arrow. Unknown text passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(displayAccelerator(c.stored), c.shown) << c.stored;
}

}  // namespace
}  // namespace quorvo::host
