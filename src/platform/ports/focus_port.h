#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvo::platform {

// The top-level window that has the keyboard focus.
struct FocusedWindow {
  std::uint64_t id = 0;
  // The window's class as the window manager knows it (WM_CLASS: instance, then
  // class, joined by a NUL-free "." — for example "xterm.XTerm").
  std::string windowClass;
};

class FocusPort {
 public:
  virtual ~FocusPort() = default;
  // Nothing when no top-level window has the focus or it cannot be told.
  virtual std::optional<FocusedWindow> focusedWindow() = 0;
  // The same window's id alone, for a caller that compares windows: the class may
  // cost the desktop another question.
  virtual std::optional<std::uint64_t> focusedWindowId() {
    auto window = focusedWindow();
    if (!window) return std::nullopt;
    return window->id;
  }
};

}  // namespace quorvo::platform
