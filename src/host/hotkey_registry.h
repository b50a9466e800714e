#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hotkeys/accelerator.h"
#include "platform/ports/hotkey_port.h"

namespace quorvo::host {

// Why a hotkey could not be registered. `code` is what the page says in the
// learner's language, with the keys as its editor shows them; `text` is the log's.
struct HotkeyError {
  enum class Code {
    Invalid,        // the text names no key combination
    NeedsModifier,  // a bare key
    Conflict,       // the other hotkey has these keys
    NoSuchKey,      // no key of this keyboard types it
    Taken,          // another program holds it
    Failed,         // the desktop refused it otherwise
    Unavailable,    // this session has no global hotkeys at all
  };
  Code code = Code::Failed;
  std::string text;
  bool operator==(const HotkeyError&) const = default;
};

// The code's name on the wire ("taken", "needsModifier", …).
std::string_view hotkeyErrorCode(HotkeyError::Code code);
// A registration's failure as the page receives it: the code, a colon, a blank and
// the text ("taken: Control+Shift+J is already in use by another program").
std::string commandErrorText(const HotkeyError& error);

// The program's global hotkeys by name ("correct", "lookup", the popup's "escape")
// over the desktop's hotkey port. Main thread only, like the port.
class HotkeyRegistry {
 public:
  explicit HotkeyRegistry(std::shared_ptr<platform::HotkeyPort> port);

  // Grabs the accelerator given as settings text for `name`, replacing what `name`
  // held. A text that names no usable key combination, one the other hotkey already
  // uses or one the desktop refuses answers why; `name` then keeps what it held
  // before.
  std::optional<HotkeyError> registerHotkey(const std::string& name, const std::string& accelerator,
                                            platform::HotkeyPort::Options options,
                                            std::function<void()> onRelease);
  void unregisterHotkey(const std::string& name);
  // Lets go of `name` while the learner records a new combination for it, keeping
  // what it held so that resumeSuspended can take it back; nothing when it holds
  // nothing. A registration of `name` ends the suspension.
  void suspend(const std::string& name);
  bool isSuspended(const std::string& name) const;
  bool anySuspended() const { return !suspended_.empty(); }
  // Takes back every hotkey still suspended, as it was. Answers the names taken
  // back and, for each that could not be, the error text; either way it is no
  // longer suspended.
  struct Resumed {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> failures;
  };
  Resumed resumeSuspended();
  bool isRegistered(const std::string& name) const;
  // The settings text `name` is registered with.
  std::optional<std::string> accelerator(const std::string& name) const;

 private:
  struct Entry {
    std::string text;
    hotkeys::Accelerator accelerator;
    platform::HotkeyPort::Options options;
    std::function<void()> onRelease;
  };

  std::shared_ptr<platform::HotkeyPort> port_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Entry> suspended_;
};

// An accelerator as the user reads it on Linux: "CommandOrControl+Shift+C" reads
// "Ctrl+Shift+C", "Super+Escape" reads "Super+Esc". Unknown parts stay as written.
std::string displayAccelerator(const std::string& accelerator);

}  // namespace quorvo::host
