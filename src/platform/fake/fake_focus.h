/*
 * Holds the focused window a test sets, behind a mutex so the code under test can read it from
 * another thread; it starts as window 1, the keyboard's default target.
 */
#pragma once

#include <mutex>
#include <optional>

#include "platform/ports/focus_port.h"

namespace quorvo::platform::fake {

// The focused window as the test sets it.
class FakeFocus : public FocusPort {
 public:
  void focus(std::optional<FocusedWindow> window) {
    std::lock_guard lock(mutex_);
    window_ = std::move(window);
  }
  std::optional<FocusedWindow> focusedWindow() override {
    std::lock_guard lock(mutex_);
    return window_;
  }

 private:
  std::mutex mutex_;
  std::optional<FocusedWindow> window_ = FocusedWindow{1, "target.Target"};
};

}  // namespace quorvo::platform::fake
