#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvo {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// Size and position of the windows that keep them (".window-state.json").
class WindowStateFile {
 public:
  explicit WindowStateFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Missing, unreadable or malformed files read as empty; bad entries are skipped.
  std::map<std::string, WindowGeometry> load() const;
  // Writes atomically (temporary file, then rename); false when it could not.
  bool save(const std::map<std::string, WindowGeometry>& windows) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvo
