#include "core/app/paths.h"

#include <cstdlib>
#include <stdexcept>

namespace quorvo {

std::optional<std::string> dataDirProblem() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::nullopt;
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::nullopt;
  return std::string(
      "no folder for the program's data: HOME is not set (nor XDG_DATA_HOME to an absolute path)");
}

std::filesystem::path appDataDir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  // A shared fallback such as /tmp would hand the learner's data and settings to
  // every user of the machine.
  if (!home || !home[0]) throw std::runtime_error(*dataDirProblem());
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

std::filesystem::path appLogDir(const std::string& identifier) {
  return appDataDir(identifier) / "logs";
}

}  // namespace quorvo
