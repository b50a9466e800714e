#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app/clock.h"
#include "core/logs/log.h"
#include "core/logs/log_file.h"

namespace quorvo::logs {

// The most message bytes one record keeps: a longer message is cut there and says
// so. The log file holds 512 KiB before it rotates, so a few oversized records
// (a page may send any length) would otherwise push all earlier ones out.
inline constexpr std::size_t kMaxRecordBytes = 16 * 1024;

// The process's one sink: keeps Info and above (Warn and above for the noisy
// toolkit and SQL targets), formats each record as one UTC line and hands it to
// standard output, the log file and the windows.
class FileSink : public Sink {
 public:
  // `emitToWindows` receives (level, formatted line); it must not log.
  using WindowEmitter = std::function<void(Level, const std::string&)>;

  FileSink(std::unique_ptr<LogFile> file, WallClock clock, bool toStdout = true);

  void setWindowEmitter(WindowEmitter emitter);
  void write(Level level, std::string_view target, std::string_view message) override;

  static bool keeps(Level level, std::string_view target);
  std::string formatLine(Level level, std::string_view target, std::string_view message) const;

 private:
  std::mutex mutex_;
  std::unique_ptr<LogFile> file_;
  WallClock clock_;
  bool toStdout_;
  WindowEmitter emitter_;
};

// The part of `message` that a record keeps: all of it up to kMaxRecordBytes, else
// its head cut on a character boundary (the line then ends "… (cut from N bytes)").
std::string_view recordHead(std::string_view message);

// Appends `text` with its line feeds and carriage returns written as "\\n" and "\\r".
void appendOnOneLine(std::string& line, std::string_view text);

}  // namespace quorvo::logs
