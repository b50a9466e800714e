#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvo {

// The per-user folder of the program's files: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.
// Throws std::runtime_error when neither gives an absolute folder.
std::filesystem::path appDataDir(const std::string& identifier);

// Why there is no per-user data folder (neither variable gives an absolute
// path), or none when there is one. The program refuses to start then.
std::optional<std::string> dataDirProblem();

// Where "Quorvo.log" and its archives live.
std::filesystem::path appLogDir(const std::string& identifier);

}  // namespace quorvo
