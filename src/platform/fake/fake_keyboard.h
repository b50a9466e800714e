#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/fake_clipboard.h"
#include "platform/ports/keyboard_port.h"

namespace quorvo::platform::fake {

// A focused target application behind simulated keys: Ctrl+C copies its selection
// into the fake clipboard, Ctrl+V reads the clipboard's text into it. Records every
// chord. The target is window 1 (the fake focus's window) unless told otherwise.
class FakeKeyboard : public KeyboardPort {
 public:
  explicit FakeKeyboard(std::shared_ptr<FakeClipboard> clipboard);

  // The target's selected text; "" selects nothing (a copy then changes nothing).
  void select(std::string text);
  // The target's copy lands this long after Ctrl+C on the clipboard's clock (a slow
  // target), dated at the chord as toolkits date it: 0 copies at once.
  void copyLate(std::chrono::milliseconds after);
  // Ctrl+V does not read the clipboard (a target that ignores the paste).
  void ignorePaste(bool ignore);
  // The window the keys reach (its application copies and pastes).
  void targetWindow(std::uint64_t window);
  // Modifier keys stay held: the modifier wait answers false.
  void holdModifiers(bool held);
  // The next chord with this letter fails with `error`.
  void failNext(char letter, std::string error);
  // Runs after every chord was handled (a test steps in between the capture's steps).
  void afterChord(std::function<void(char letter)> hook);
  // Runs in every wait for the modifiers (the user switches windows meanwhile).
  void onModifierWait(std::function<void()> hook);
  // The learner presses a key or a button (never one of the chords).
  void learnerPresses();
  // Whether learner input can be told at all; by default it cannot (as on a desktop
  // without XInput 2), and a late copy is judged by its date alone.
  void tellsLearnerInput(bool tells);

  bool waitModifiersReleased(std::chrono::milliseconds cap) override;
  std::optional<std::string> sendControlChord(char letter) override;
  bool watchLearnerInput() override;
  std::optional<bool> learnerActed() override;
  void stopWatchingLearnerInput() override;

  std::vector<std::string> chords() const;  // "ctrl+c", "ctrl+v"
  std::vector<std::string> pasted() const;  // what each Ctrl+V put into the target

 private:
  std::shared_ptr<FakeClipboard> clipboard_;
  mutable std::mutex mutex_;
  std::string selection_;
  std::chrono::milliseconds copyLate_{0};
  bool ignorePaste_ = false;
  std::uint64_t targetWindow_ = 1;
  bool modifiersHeld_ = false;
  std::map<char, std::string> failures_;
  std::function<void(char)> afterChord_;
  std::function<void()> modifierWait_;
  std::vector<std::string> chords_;
  std::vector<std::string> pasted_;
  bool tellsLearnerInput_ = false;
  bool watching_ = false;
  bool learnerActed_ = false;
};

}  // namespace quorvo::platform::fake
