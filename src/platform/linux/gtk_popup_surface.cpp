/*
 * Drives a GTK toplevel as the popup. It realizes the window, keeps it from taking focus, reports
 * monitors and width in physical pixels, and moves it by turning physical positions back into
 * logical ones with the window's integer scale. currentMonitor answers nothing until realize has
 * given the window a native surface.
 */
#include "platform/linux/gtk_popup_surface.h"

namespace quorvo::platform {

namespace {
// Multiplies the monitor's logical geometry by its scale, so a 1920×1080 area at scale 2 reads as
// 3840×2160; a null monitor gives no answer.
std::optional<MonitorInfo> describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorInfo{static_cast<std::int64_t>(area.x) * scale,
                     static_cast<std::int64_t>(area.y) * scale,
                     static_cast<std::int64_t>(area.width) * scale,
                     static_cast<std::int64_t>(area.height) * scale, static_cast<double>(scale)};
}
}  // namespace

std::optional<std::string> GtkPopupSurface::realize() {
  gtk_widget_realize(GTK_WIDGET(window_));
  if (!gtk_widget_get_window(GTK_WIDGET(window_))) {
    return std::string("the window has no native surface");
  }
  return std::nullopt;
}

void GtkPopupSurface::makeNonActivating() {
  gtk_window_set_accept_focus(window_, FALSE);
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
}

int GtkPopupSurface::scale() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

std::optional<MonitorInfo> GtkPopupSurface::currentMonitor() {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!native) return std::nullopt;
  return describe(gdk_display_get_monitor_at_window(gdk_window_get_display(native), native));
}

std::optional<MonitorInfo> GtkPopupSurface::primaryMonitor() {
  return describe(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_))));
}

std::optional<std::uint32_t> GtkPopupSurface::outerWidth() {
  // Undecorated: the outer width is the window's own width.
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width <= 0) return std::nullopt;
  // Physical width: a logical 300 at scale 2 answers 600.
  return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(scale());
}

bool GtkPopupSurface::moveTo(PopupPosition position) {
  const std::int64_t s = scale();
  // Positions arrive in physical pixels and are divided by the scale, truncating: x 3001 at scale
  // 2 moves the window to logical 1500.
  gtk_window_move(window_, static_cast<gint>(position.x / s), static_cast<gint>(position.y / s));
  return true;
}

void GtkPopupSurface::showWithoutActivation() {
  // With focus-on-map off GTK maps it with a user time of 0, so the window
  // manager leaves the focus where it is.
  gtk_widget_show(GTK_WIDGET(window_));
}

std::optional<std::string> GtkPopupSurface::keepAbove() {
  gtk_window_set_keep_above(window_, TRUE);
  // The raise needs the native window, so it is skipped before realize; the call still answers no
  // error.
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(native);
  return std::nullopt;
}

void GtkPopupSurface::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

}  // namespace quorvo::platform
