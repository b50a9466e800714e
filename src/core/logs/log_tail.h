#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "core/logs/read_logs.h"

namespace quorvo::logs {

// The logs window keeps this many lines, so a load never needs more.
inline constexpr std::size_t kLogWindowLines = 5000;

// The last `maxLines` lines of the newest archive followed by the current file,
// read from the files' ends so a long log costs no more than its tail. Fails as
// `readLogs` does: only when nothing could be read.
std::variant<std::string, ReadLogsError> readLastLogLines(const std::filesystem::path& dir,
                                                          std::size_t maxLines = kLogWindowLines,
                                                          const std::string& baseName = "Quorvo");

}  // namespace quorvo::logs
