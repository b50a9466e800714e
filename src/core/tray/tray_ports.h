#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/tray/tray_menu.h"

namespace quorvo::tray {

// The tray as the desktop shows it. Called on the main thread only; each call
// answers the shell's error text when it refuses.
class TrayView {
 public:
  virtual ~TrayView() = default;
  // Makes the icon with its image, tooltip and menu. Menu choices are reported
  // to the handler by item id.
  virtual std::optional<std::string> create(TrayIcon icon, const std::string& tooltip,
                                            const TrayMenu& menu) = 0;
  virtual std::optional<std::string> setIcon(TrayIcon icon) = 0;
  virtual std::optional<std::string> setTooltip(const std::string& text) = 0;
  virtual std::optional<std::string> setMenu(const TrayMenu& menu) = 0;
  virtual std::optional<std::string> setStatusText(const std::string& text) = 0;
};

// Runs a function later on the main thread. Answers false when it cannot.
class TrayTimer {
 public:
  virtual ~TrayTimer() = default;
  virtual bool schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

}  // namespace quorvo::tray
