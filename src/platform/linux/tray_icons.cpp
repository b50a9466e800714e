#include "platform/linux/tray_icons.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

namespace quorvo::platform {

namespace {
constexpr int kSize = 44;

void stroke(cairo_t* cr, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// The product mark: a ring with a tail, a "Q" reduced to its shape.
void drawMark(cairo_t* cr) {
  cairo_arc(cr, 21, 21, 13, 0, 2 * std::numbers::pi);
  stroke(cr, 4.5);
  cairo_move_to(cr, 27, 27);
  cairo_line_to(cr, 36, 36);
  stroke(cr, 5);
}

void drawHourglass(cairo_t* cr) {
  cairo_move_to(cr, 11, 7);
  cairo_line_to(cr, 33, 7);
  stroke(cr, 3.5);
  cairo_move_to(cr, 11, 37);
  cairo_line_to(cr, 33, 37);
  stroke(cr, 3.5);
  cairo_move_to(cr, 14, 9);
  cairo_line_to(cr, 30, 9);
  cairo_line_to(cr, 22, 22);
  cairo_close_path(cr);
  cairo_move_to(cr, 22, 22);
  cairo_line_to(cr, 30, 35);
  cairo_line_to(cr, 14, 35);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void drawCheck(cairo_t* cr) {
  cairo_move_to(cr, 9, 23);
  cairo_line_to(cr, 18, 32);
  cairo_line_to(cr, 35, 12);
  stroke(cr, 5);
}

void drawCross(cairo_t* cr) {
  cairo_move_to(cr, 12, 12);
  cairo_line_to(cr, 32, 32);
  cairo_move_to(cr, 32, 12);
  cairo_line_to(cr, 12, 32);
  stroke(cr, 5);
}
}  // namespace

std::variant<std::map<tray::TrayIcon, std::string>, std::string> writeTrayIcons(
    const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create the icon folder " + dir.string() + ": " + ec.message();

  std::map<tray::TrayIcon, std::string> paths;
  for (auto icon : {tray::TrayIcon::Idle, tray::TrayIcon::Processing, tray::TrayIcon::Success,
                    tray::TrayIcon::Error}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    switch (icon) {
      case tray::TrayIcon::Idle:
        drawMark(cr);
        break;
      case tray::TrayIcon::Processing:
        drawHourglass(cr);
        break;
      case tray::TrayIcon::Success:
        drawCheck(cr);
        break;
      case tray::TrayIcon::Error:
        drawCross(cr);
        break;
    }
    cairo_destroy(cr);
    const auto path = dir / ("quorvo-tray-" + std::string(tray::trayIconName(icon)) + ".png");
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      return "cannot write the tray icon " + path.string() + ": " + cairo_status_to_string(status);
    }
    paths[icon] = path.string();
  }
  return paths;
}

}  // namespace quorvo::platform
