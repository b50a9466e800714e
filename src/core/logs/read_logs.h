#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quorvo::logs {

struct ReadLogsError {
  std::string text;
};

// The newest archive beside the current file ("<base>_<stamp>.log"), if any.
std::optional<std::filesystem::path> newestLogArchive(const std::filesystem::path& dir,
                                                      const std::string& baseName);

// The newest archive's text followed by the current file's, decoded lossily.
// Fails only when nothing could be read.
std::variant<std::string, ReadLogsError> readLogs(const std::filesystem::path& dir,
                                                  const std::string& baseName = "Quorvo");

}  // namespace quorvo::logs
