/*
 * Draws the four tray glyphs with cairo into 44-pixel PNGs and writes a matching one-colour SVG
 * for each. Each glyph is a list of stroke paths in a 44×44 box; the PNG draws that list twice,
 * first in the dark outline colour with every stroke widened, then in the light mark colour at its
 * own width. The SVG repeats the same coordinates by hand, so a change to one glyph must be made
 * in both glyph and svgGlyph.
 */
#include "platform/linux/tray_icons.h"

#include <cairo.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quorvo::platform {

namespace {
constexpr int kSize = 44;
// A light mark and the dark outline around it: together they stand out from any
// panel, whatever its colour.
constexpr double kMark[] = {0.97, 0.96, 0.94};
constexpr double kOutline[] = {0.11, 0.11, 0.13};
constexpr double kOutlineWidth = 2.2;  // on each side of the mark's strokes

// Each glyph is a list of strokes: a path and its width. Filled shapes are drawn
// as strokes of their outline with the inside filled.
struct Stroke {
  // Adds the stroke's path to the context; drawStrokes then sets the width and strokes it.
  std::function<void(cairo_t*)> path;
  double width;
  bool fill = false;
};

std::vector<Stroke> glyph(tray::TrayIcon icon) {
  switch (icon) {
    case tray::TrayIcon::Idle:  // the product mark: a ring with a tail, a "Q" reduced to its shape
      return {{[](cairo_t* cr) { cairo_arc(cr, 21, 21, 12.5, 0, 2 * 3.14159265358979); }, 4.5},
              {[](cairo_t* cr) {
                 cairo_move_to(cr, 27, 27);
                 cairo_line_to(cr, 35, 35);
               },
               5}};
    case tray::TrayIcon::Processing:  // an hourglass
      return {{[](cairo_t* cr) {
                 cairo_move_to(cr, 11, 8);
                 cairo_line_to(cr, 33, 8);
               },
               3.5},
              {[](cairo_t* cr) {
                 cairo_move_to(cr, 11, 36);
                 cairo_line_to(cr, 33, 36);
               },
               3.5},
              {[](cairo_t* cr) {
                 cairo_move_to(cr, 15, 10);
                 cairo_line_to(cr, 29, 10);
                 cairo_line_to(cr, 22, 22);
                 cairo_close_path(cr);
                 cairo_move_to(cr, 22, 22);
                 cairo_line_to(cr, 29, 34);
                 cairo_line_to(cr, 15, 34);
                 cairo_close_path(cr);
               },
               1.5, true}};
    case tray::TrayIcon::Success:  // a check mark
      return {{[](cairo_t* cr) {
                 cairo_move_to(cr, 10, 23);
                 cairo_line_to(cr, 18, 31);
                 cairo_line_to(cr, 34, 12);
               },
               5}};
    case tray::TrayIcon::Error:  // a cross
      return {{[](cairo_t* cr) {
                 cairo_move_to(cr, 13, 13);
                 cairo_line_to(cr, 31, 31);
                 cairo_move_to(cr, 31, 13);
                 cairo_line_to(cr, 13, 31);
               },
               5}};
  }
  // Reached only for a value outside the listed cases; such an icon draws nothing.
  return {};
}

void drawStrokes(cairo_t* cr, const std::vector<Stroke>& strokes, double extra) {
  // Round caps and joins make the widened outline pass follow line ends and corners at an even
  // distance.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const auto& s : strokes) {
    s.path(cr);
    // The outline pass adds extra on both sides: the ring's 4.5 becomes 4.5 + 2 × 2.2 = 8.9,
    // leaving a 2.2 dark rim around the 4.5 light mark drawn next.
    cairo_set_line_width(cr, s.width + 2 * extra);
    // fill_preserve keeps the path, so the same outline is stroked after the inside is filled.
    if (s.fill) cairo_fill_preserve(cr);
    cairo_stroke(cr);
  }
}

// The same strokes as SVG path data, for the one-colour form.
std::string svgGlyph(tray::TrayIcon icon) {
  const char* attrs = "fill='none' stroke='#bebebe' stroke-linecap='round' stroke-linejoin='round'";
  std::string body;
  auto path = [&](const std::string& d, double width, bool fill = false) {
    body += "<path d='" + d + "' " + attrs + " stroke-width='" + std::to_string(width) + "'" +
            (fill ? " style='fill:#bebebe'" : "") + "/>";
  };
  switch (icon) {
    case tray::TrayIcon::Idle:
      // A full circle needs two half arcs in SVG: centre 21 and radius 12.5 put the start at 33.5.
      path("M33.5 21a12.5 12.5 0 1 1-25 0a12.5 12.5 0 1 1 25 0z", 4.5);
      path("M27 27L35 35", 5);
      break;
    case tray::TrayIcon::Processing:
      path("M11 8H33M11 36H33", 3.5);
      path("M15 10H29L22 22ZM22 22L29 34H15Z", 1.5, true);
      break;
    case tray::TrayIcon::Success:
      path("M10 23L18 31L34 12", 5);
      break;
    case tray::TrayIcon::Error:
      path("M13 13L31 31M31 13L13 31", 5);
      break;
  }
  return "<svg xmlns='http://www.w3.org/2000/svg' width='44' height='44' viewBox='0 0 44 44'>" +
         body + "</svg>\n";
}
}  // namespace

// The name is the core's own name for the icon behind a fixed prefix.
std::string trayIconFileName(tray::TrayIcon icon) {
  return "quorvo-tray-" + std::string(tray::trayIconName(icon));
}

std::variant<std::map<tray::TrayIcon, std::string>, std::string> writeTrayIcons(
    const std::filesystem::path& dir) {
  std::error_code ec;
  // An existing folder is not an error; only a failure sets ec.
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create the icon folder " + dir.string() + ": " + ec.message();

  std::map<tray::TrayIcon, std::string> names;
  for (auto icon : {tray::TrayIcon::Idle, tray::TrayIcon::Processing, tray::TrayIcon::Success,
                    tray::TrayIcon::Error}) {
    const auto strokes = glyph(icon);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    cairo_set_source_rgb(cr, kOutline[0], kOutline[1], kOutline[2]);
    // Outline first, so the mark drawn second covers its middle.
    drawStrokes(cr, strokes, kOutlineWidth);
    cairo_set_source_rgb(cr, kMark[0], kMark[1], kMark[2]);
    drawStrokes(cr, strokes, 0);
    cairo_destroy(cr);
    const std::string name = trayIconFileName(icon);
    const auto path = dir / (name + ".png");
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      // An early return leaves the files already written in place and reports only this one.
      return "cannot write the tray icon " + path.string() + ": " + cairo_status_to_string(status);
    }
    const auto symbolic = dir / (name + "-symbolic.svg");
    std::ofstream out(symbolic, std::ios::binary | std::ios::trunc);
    out << svgGlyph(icon);
    out.close();
    // Checking after close catches a failed open or a write that failed on flush.
    if (!out) return "cannot write the tray icon " + symbolic.string();
    // A name is recorded only once both its PNG and its SVG are written.
    names[icon] = name;
  }
  return names;
}

}  // namespace quorvo::platform
