/*
 * Places and shows the popup through a PopupSurface: the native window is realized, made
 * non-activating, moved to the top-right of its current monitor (or else the primary one), shown,
 * then kept above other windows. Only realize and keepAbove failures come back as text.
 */
#include "platform/ports/popup_placement.h"

#include <cmath>
#include <limits>

#include "core/logs/log.h"

namespace quorvo::platform {

namespace {
constexpr const char* kTarget = "app_lib::windows_popup";

// Truncates toward zero and saturates; not-a-number gives 0.
template <typename T>
T saturate(double value) {
  // Clamping keeps a huge or infinite product from overflowing the cast, e.g.
  // saturate<std::int32_t>(3e10) gives INT32_MAX.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}
}  // namespace

PopupPosition popupPosition(const MonitorInfo& monitor, std::optional<std::uint32_t> outerWidth) {
  const std::int64_t width =
      outerWidth ? *outerWidth : saturate<std::uint32_t>(400.0 * monitor.scale);
  const std::int64_t margin = saturate<std::int32_t>(12.0 * monitor.scale);
  // Example: a monitor at (0, 0), 1920 wide, scale 1.5, with no outer width gives width 600 and
  // margin 18, so the position is (1302, 18).
  return {monitor.x + monitor.width - width - margin, monitor.y + margin};
}

std::optional<std::string> showPopupWindow(PopupSurface& popup) {
  if (auto error = popup.realize()) return "hwnd failed: " + *error;
  popup.makeNonActivating();
  auto monitor = popup.currentMonitor();
  if (!monitor) monitor = popup.primaryMonitor();
  if (monitor) {
    popup.moveTo(popupPosition(*monitor, popup.outerWidth()));  // a failed move is ignored
  } else {
    logs::warn(kTarget,
               "[popup] no monitor resolved (current + primary both None); leaving popup at "
               "default position");
  }
  popup.showWithoutActivation();
  if (auto error = popup.keepAbove()) return "SetWindowPos failed: " + *error;
  return std::nullopt;
}

std::optional<std::string> hidePopupWindow(PopupSurface& popup) {
  if (auto error = popup.realize()) return "hwnd failed: " + *error;
  popup.hide();
  return std::nullopt;
}

}  // namespace quorvo::platform
