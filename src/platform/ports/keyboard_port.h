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
};

}  // namespace quorvo::platform
