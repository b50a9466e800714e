#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>

#include "core/tray/tray_menu.h"

namespace quorvo::platform {

// Draws the four 44 × 44 tray glyphs (black, soft edges, transparent ground) and
// writes them as PNG files into `dir`. Answers their paths, or the error text.
std::variant<std::map<tray::TrayIcon, std::string>, std::string> writeTrayIcons(
    const std::filesystem::path& dir);

}  // namespace quorvo::platform
