#pragma once

#include <filesystem>
#include <string>

namespace quorvo {

// The per-user folder of the program's files: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.
std::filesystem::path appDataDir(const std::string& identifier);

// Where "Quorvo.log" and its archives live.
std::filesystem::path appLogDir(const std::string& identifier);

}  // namespace quorvo
