#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ports/keyboard_port.h"

typedef struct _XDisplay Display;

namespace quorvo::platform {

class UserPresses;

// Simulated key presses through XTest on a connection of its own; thread-safe.
class X11Keyboard : public KeyboardPort {
 public:
  // Answers the failure's text when there is no display or no XTest or XKB on it.
  static std::variant<std::shared_ptr<X11Keyboard>, std::string> open(
      const std::string& displayName = {});
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool waitModifiersReleased(std::chrono::milliseconds cap) override;
  std::optional<std::string> sendControlChord(char letter) override;
  bool watchLearnerInput() override;
  std::optional<bool> learnerActed() override;
  void stopWatchingLearnerInput() override;

 private:
  // What the keymap says about the chord's keys.
  struct ChordKeys {
    std::uint8_t control = 0;
    // For 'c' and 'v', the key that types the letter in each layout group (0: none there).
    std::array<std::array<std::uint8_t, 4>, 2> letters{};
  };

  X11Keyboard(Display* display, int xkbEventBase, int inputOpcode);
  void selectHeldStateEvents(bool selected);
  void selectRawPresses(bool selected);
  std::optional<bool> takeEvents(unsigned long stateEventsSince);
  std::optional<ChordKeys> readChordKeys();

  std::mutex mutex_;
  Display* display_;
  int xkbEventBase_;
  // The XInput extension's opcode, 0 without XInput 2: then the learner's presses
  // cannot be told.
  int inputOpcode_;
  // Tells the learner's presses from the program's own chords.
  std::unique_ptr<UserPresses> presses_;
  bool watchingLearner_ = false;
  bool learnerActed_ = false;
  // Kept while the keymap stays as it was when they were read.
  std::optional<ChordKeys> chordKeys_;
};

}  // namespace quorvo::platform
