#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/hotkeys/accelerator.h"

namespace quorvo::platform {

// System-wide hotkeys. Called on the main thread; handlers run there too.
class HotkeyPort {
 public:
  virtual ~HotkeyPort() = default;

  struct Options {
    // When the focused window is a terminal emulator the press is handed on to
    // it untouched and `onRelease` does not run (a simulated Ctrl+C would
    // interrupt the program running there).
    bool passToTerminals = false;
  };

  // Why a grab failed: `reason` for the program to act on (the page says it in the
  // learner's language), `text` for the log.
  struct GrabFailure {
    enum class Reason {
      NoSuchKey,  // no key of this keyboard types the accelerator's key
      Taken,      // another program holds the combination
      Failed,     // the desktop refused it for another reason
    };
    Reason reason = Reason::Failed;
    std::string text;
    bool operator==(const GrabFailure&) const = default;
  };

  // Grabs `accelerator` under `id` (replacing what `id` held). `onRelease` runs
  // once per press, when the key is released; held keys do not repeat it.
  // Answers why when the key is unknown or another program holds it.
  virtual std::optional<GrabFailure> grab(const std::string& id,
                                          const hotkeys::Accelerator& accelerator, Options options,
                                          std::function<void()> onRelease) = 0;

  // Lets go of what `id` holds; nothing when it holds nothing.
  virtual void release(const std::string& id) = 0;

  virtual bool isGrabbed(const std::string& id) const = 0;
};

}  // namespace quorvo::platform
