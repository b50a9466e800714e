#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorvo::platform {

// Simulated key presses into whatever window has the keyboard focus.
class KeyboardPort {
 public:
  virtual ~KeyboardPort() = default;

  // Waits until no modifier key (Shift, Control, Alt, Super, …) is held, at most
  // `cap`. False when one is still down at the cap.
  virtual bool waitModifiersReleased(std::chrono::milliseconds cap) = 0;

  // Presses and releases Control + the Latin letter `letter` ('c' or 'v'),
  // whatever the keyboard layout. Answers an error text when it cannot.
  virtual std::optional<std::string> sendControlChord(char letter) = 0;

  // The learner's own key and button presses (never those this program sends), noted
  // from watchLearnerInput() on: a late answer to a chord is then told from the
  // learner's own action. Answers false when this desktop cannot tell them apart.
  virtual bool watchLearnerInput() { return false; }
  // Whether the learner pressed a key or a button since the watch began; nothing when
  // no watch runs or it cannot be told.
  virtual std::optional<bool> learnerActed() { return std::nullopt; }
  virtual void stopWatchingLearnerInput() {}
};

}  // namespace quorvo::platform
