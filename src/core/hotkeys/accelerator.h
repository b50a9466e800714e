#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvo::hotkeys {

// A hotkey as the settings store it ("CommandOrControl+Shift+C"), read for Linux:
// CommandOrControl and Control/Ctrl are Control; Command/Cmd/Meta/Super are Super.
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key as the accelerator names it: "A"…"Z", "0"…"9", "F1"…"F12", "Space",
  // "Enter", "Escape", "Up", "-", "/" … (letters upper-case).
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// Nothing when the text is not an accelerator (empty part, unknown modifier, no
// key or two keys, a key of no known name).
std::optional<Accelerator> parseAccelerator(std::string_view text);

// The one spelling of an accelerator ("Control+Shift+C"): two texts name the same
// keys exactly when their normalised forms are equal.
std::string normalizeAccelerator(const Accelerator& accelerator);

}  // namespace quorvo::hotkeys
