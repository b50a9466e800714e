#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app/clock.h"

namespace quorvo::logs {

inline constexpr std::uint64_t kMaxLogFileBytes = 524288;
inline constexpr std::size_t kArchivesKept = 2;

// The current log file with size-based rotation into dated archives
// ("Quorvo_YYYY-MM-DD_HH-MM-SS.log", UTC). Not thread-safe: the sink serializes.
class LogFile {
 public:
  LogFile(std::filesystem::path dir, std::string baseName, WallClock clock,
          std::uint64_t maxBytes = kMaxLogFileBytes, std::size_t archivesKept = kArchivesKept);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens (rotating first when the file is already at the limit) and prunes archives.
  // Failures are swallowed: a log that cannot be written must not stop the program.
  void open();
  // Appends one whole line (with its line feed), rotating first when it would not fit.
  void write(std::string_view line);

  std::filesystem::path currentPath() const { return dir_ / (base_ + ".log"); }
  std::uint64_t size() const { return size_; }

 private:
  void rotate();
  void pruneArchives(std::size_t keep);
  std::string archiveName() const;

  std::filesystem::path dir_;
  std::string base_;
  WallClock clock_;
  std::uint64_t maxBytes_;
  std::size_t archivesKept_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// Formats a UTC time as the log's date and time fields.
std::string formatLogTimestamp(std::chrono::system_clock::time_point t);

}  // namespace quorvo::logs
