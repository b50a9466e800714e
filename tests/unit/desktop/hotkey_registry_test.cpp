#include <gtest/gtest.h>

#include <memory>

#include "host/hotkey_registry.h"
#include "platform/fake/fake_hotkeys.h"

namespace quorvo::host {
namespace {

using platform::HotkeyPort;

hotkeys::Accelerator keys(const char* text) {
  return *hotkeys::parseAccelerator(text);
}

class HotkeyRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeHotkeys> desktop = std::make_shared<platform::FakeHotkeys>();
  HotkeyRegistry registry{desktop};
  int corrections = 0;
  int lookups = 0;

  std::optional<std::string> registerCorrect(const std::string& accelerator) {
    return registry.registerHotkey("correct", accelerator, {true}, [this] { ++corrections; });
  }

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
  EXPECT_TRUE(desktop->press("correct"));
  EXPECT_EQ(corrections, 1);

  registry.unregisterHotkey("correct");
  EXPECT_FALSE(registry.isRegistered("correct"));
  EXPECT_FALSE(desktop->press("correct"));
}

TEST_F(HotkeyRegistryTest, RegisteringAgainReplacesTheGrab) {
  ASSERT_EQ(registerCorrect("CommandOrControl+Shift+C"), std::nullopt);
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
  desktop->takenByAnotherProgram(keys("Alt+K"), "Alt+K is held by another program");

  struct Case {
    const char* accelerator;
    const char* error;
  } cases[] = {
      {"Alt+K", "Alt+K is held by another program"},
      {"Ctrl+Shift+Ü", "\"Ctrl+Shift+Ü\" is not a key combination that can be a hotkey"},
      {"Shift+", "\"Shift+\" is not a key combination that can be a hotkey"},
      {"K", "\"K\" has no modifier key (Ctrl, Shift, Alt or Super)"},
      // The same keys as the look-up hotkey, in another spelling.
      {"Ctrl+Shift+E", "That shortcut is already used by the other hotkey."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry.registerHotkey("correct", c.accelerator, {true}, [] {}), c.error)
        << c.accelerator;
    expectHeld("correct", "CommandOrControl+Shift+C");
    expectHeld("lookup", "Control+Shift+E");
  }
  desktop->press("correct");
  EXPECT_EQ(corrections, 1);
}

TEST_F(HotkeyRegistryTest, AHotkeyTakenAtStartLeavesTheOtherOne) {
  desktop->takenByAnotherProgram(keys("CommandOrControl+Shift+C"), "taken");
  EXPECT_EQ(registerCorrect("CommandOrControl+Shift+C"), "taken");
  EXPECT_FALSE(registry.isRegistered("correct"));
  EXPECT_EQ(registry.registerHotkey("lookup", "CommandOrControl+Shift+E", {true}, [] {}),
            std::nullopt);
  EXPECT_TRUE(registry.isRegistered("lookup"));
}

TEST_F(HotkeyRegistryTest, EscapeIsTheOneBareKey) {
  EXPECT_EQ(registry.registerHotkey("escape", "Escape", {false}, [] {}), std::nullopt);
  EXPECT_FALSE(desktop->held("escape")->options.passToTerminals);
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
  for (const auto& c : cases) EXPECT_EQ(displayAccelerator(c.stored), c.shown) << c.stored;
}

}  // namespace
}  // namespace quorvo::host
