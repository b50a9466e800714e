/*
 * Filters, formats and fans out every record of the process. write drops what keeps rejects and
 * builds the line outside the lock. Under the mutex it then sends the line to standard output and
 * the LogFile and copies the emitter. It calls the emitter only after releasing the lock, so
 * delivery to the windows never holds the mutex. The LogFile is opened once, in the constructor.
 */
#include "core/logs/log_sink.h"

#include <cstdio>

namespace quorvo::logs {

FileSink::FileSink(std::unique_ptr<LogFile> file, WallClock clock, bool toStdout)
    : file_(std::move(file)), clock_(std::move(clock)), toStdout_(toStdout) {
  if (file_) file_->open();
}

void FileSink::setWindowEmitter(WindowEmitter emitter) {
  std::lock_guard lock(mutex_);
  emitter_ = std::move(emitter);
}

bool FileSink::keeps(Level level, std::string_view target) {
  // The windowing toolkit and the SQL statement log are chatty at Info.
  const bool noisy = target.starts_with("gtk") || target.starts_with("webkit") ||
                     target.starts_with("glib") || target.starts_with("sql::query");
  // Level's numbering makes >= an ordering test. For example, a Debug record (2) from a
  // "webkit..." target is dropped, while Warn (4) is kept. A prefix test also catches any longer
  // target name that begins the same way.
  return level >= (noisy ? Level::Warn : Level::Info);
}

void appendOnOneLine(std::string& line, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
}

std::string_view recordHead(std::string_view message) {
  if (message.size() <= kMaxRecordBytes) return message;
  std::size_t cut = kMaxRecordBytes;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return message.substr(0, cut);
}

std::string FileSink::formatLine(Level level, std::string_view target,
                                 std::string_view message) const {
  // One record is one line: a line break inside a record would let its text pass
  // for a record of another level or target.
  std::string line = formatLogTimestamp(clock_());
  line += '[';
  appendOnOneLine(line, target);
  line += "][";
  line += levelName(level);
  line += "] ";
  const std::string_view kept = recordHead(message);
  appendOnOneLine(line, kept);
  if (kept.size() < message.size()) {
    // The note gives the original message length in bytes, not the kept length.
    line += "… (cut from " + std::to_string(message.size()) + " bytes)";
  }
  return line;
}

void FileSink::write(Level level, std::string_view target, std::string_view message) {
  if (!keeps(level, target)) return;
  std::string line = formatLine(level, target, message);
  WindowEmitter emitter;
  {
    std::lock_guard lock(mutex_);
    if (toStdout_) {
      // Standard output and the file are written under the same lock, so lines from different
      // threads never interleave in either.
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    if (file_) file_->write(line + "\n");
    // The emitter is copied under the lock, so a concurrent setWindowEmitter cannot change it
    // while it is in use.
    emitter = emitter_;
  }
  if (emitter) emitter(level, line);
}

}  // namespace quorvo::logs
