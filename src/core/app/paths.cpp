#include "core/app/paths.h"

#include <cstdlib>

namespace quorvo {

std::filesystem::path appDataDir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && home[0] ? home : "/tmp";
  return base / ".local" / "share" / identifier;
}

std::filesystem::path appLogDir(const std::string& identifier) {
  return appDataDir(identifier) / "logs";
}

}  // namespace quorvo
