#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>

#include "core/tray/tray_menu.h"

namespace quorvo::platform {

// The tray glyph's file name without extension: "quorvo-tray-idle" and so on.
std::string trayIconFileName(tray::TrayIcon icon);

// Writes the four tray glyphs into `dir`, which the indicator then uses as its
// icon theme path, and answers their names (the files are the name with ".png").
//
// Most panels show an icon as it is, on a dark or a light ground alike, so each
// glyph is a light mark inside a dark outline (44 × 44, transparent ground). Next
// to each goes "<name>-symbolic.svg", a one-colour form for the hosts that
// recolour symbolic icons to their own text colour.
std::variant<std::map<tray::TrayIcon, std::string>, std::string> writeTrayIcons(
    const std::filesystem::path& dir);

}  // namespace quorvo::platform
