#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/tray/tray_ports.h"

namespace quorvo::platform::fake {

// Records what the tray was told to show; a named call can be made to fail.
class FakeTrayView : public tray::TrayView {
 public:
  std::optional<std::string> create(tray::TrayIcon icon, const std::string& tooltip,
                                    const tray::TrayMenu& menu) override;
  std::optional<std::string> setIcon(tray::TrayIcon icon) override;
  std::optional<std::string> setTooltip(const std::string& text) override;
  std::optional<std::string> setMenu(const tray::TrayMenu& menu) override;
  std::optional<std::string> setStatusText(const std::string& text) override;

  // The call named ("create", "setIcon", …) answers `error` from now on.
  void failOn(std::string call, std::string error) {
    failures_[std::move(call)] = std::move(error);
  }
  void clearFailures() { failures_.clear(); }

  bool created = false;
  tray::TrayIcon icon = tray::TrayIcon::Idle;
  std::string tooltip;
  tray::TrayMenu menu;
  std::string statusText;  // the status line of the menu shown
  std::vector<std::string> calls;

 private:
  std::optional<std::string> fails(const std::string& call);
  std::map<std::string, std::string> failures_;
};

// A timer on a fake clock: nothing fires until the test advances it.
class ManualTrayTimer : public tray::TrayTimer {
 public:
  bool schedule(std::chrono::milliseconds delay, std::function<void()> fire) override;
  // Moves the clock forward, firing every due callback in time order.
  void advance(std::chrono::milliseconds by);
  std::size_t pending() const { return timers_.size(); }
  bool refuse = false;  // schedule() answers false

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
};

}  // namespace quorvo::platform::fake
