#pragma once

#include <gtk/gtk.h>

#include "platform/ports/popup_placement.h"

namespace quorvo::platform {

// The popup as a GTK toplevel on X11. Positions and sizes are in GTK's logical
// pixels; the monitor's integer scale converts them to physical ones.
class GtkPopupSurface : public PopupSurface {
 public:
  explicit GtkPopupSurface(GtkWindow* window) : window_(window) {}

  std::optional<std::string> realize() override;
  void makeNonActivating() override;
  std::optional<MonitorInfo> currentMonitor() override;
  std::optional<MonitorInfo> primaryMonitor() override;
  std::optional<std::uint32_t> outerWidth() override;
  bool moveTo(PopupPosition position) override;
  void showWithoutActivation() override;
  std::optional<std::string> keepAbove() override;
  void hide() override;

 private:
  int scale() const;
  GtkWindow* window_;
};

}  // namespace quorvo::platform
