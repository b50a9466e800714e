#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvo::platform {

// A monitor's whole rectangle (not its work area) in physical pixels.
struct MonitorInfo {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 1.0;
};

struct PopupPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const PopupPosition&) const = default;
};

// The popup's outer position at the monitor's top-right corner, 12 × scale from
// the top and right edges. Without a readable outer width the popup counts as
// 400 × scale wide.
PopupPosition popupPosition(const MonitorInfo& monitor, std::optional<std::uint32_t> outerWidth);

// The popup window as the desktop shows it. Main thread only.
class PopupSurface {
 public:
  virtual ~PopupSurface() = default;
  // The native window, or the error text when there is none.
  virtual std::optional<std::string> realize() = 0;
  // Never takes the focus when shown or clicked; no taskbar or switcher entry.
  virtual void makeNonActivating() = 0;
  virtual std::optional<MonitorInfo> currentMonitor() = 0;
  virtual std::optional<MonitorInfo> primaryMonitor() = 0;
  virtual std::optional<std::uint32_t> outerWidth() = 0;
  virtual bool moveTo(PopupPosition position) = 0;
  virtual void showWithoutActivation() = 0;
  // Above every other window without activation; the error text on failure.
  virtual std::optional<std::string> keepAbove() = 0;
  virtual void hide() = 0;
};

// Places the popup at the top-right corner of its monitor and shows it without
// taking the focus. Answers the error text on failure.
std::optional<std::string> showPopupWindow(PopupSurface& popup);
std::optional<std::string> hidePopupWindow(PopupSurface& popup);

}  // namespace quorvo::platform
