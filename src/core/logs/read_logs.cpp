/*
 * Reads the whole newest archive followed by the whole current log file. newestLogArchive picks
 * the archive with the greatest file name, which the fixed-width stamps make the newest. readFile
 * decodes each file lossily into valid UTF-8. An unreadable archive is logged and skipped. The
 * call fails only when the current file cannot be read and nothing came from the archive.
 */
#include "core/logs/read_logs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/logs/log.h"
#include "core/logs/utf8.h"

namespace quorvo::logs {

namespace fs = std::filesystem;

namespace {
struct FileText {
  std::optional<std::string> text;
  std::string error;  // the OS error's display text when `text` is empty
};

FileText readFile(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A failed stream open is not guaranteed to set errno, so ENOENT stands in when it is still 0.
    int err = errno ? errno : ENOENT;
    return {std::nullopt,
            std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Each file is repaired on its own, so the joined result below needs no further pass.
  return {toValidUtf8(buffer.str()), {}};
}
}  // namespace

std::optional<fs::path> newestLogArchive(const fs::path& dir, const std::string& base) {
  std::optional<fs::path> newest;
  std::error_code ec;
  const std::string prefix = base + "_";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Set-aside "….log.bak" files do not end in ".log", so they are never chosen as the newest
    // archive.
    if (name.size() >= 7 && name.starts_with(prefix) && name.ends_with(".log")) {
      // A plain string comparison of names; the equal-width timestamps make the greatest name the
      // latest stamp.
      if (!newest || name > newest->filename().string()) newest = it->path();
    }
  }
  return newest;
}

std::variant<std::string, ReadLogsError> readLogs(const fs::path& dir, const std::string& base) {
  log(Level::Debug, "app_lib", "[logs] reading log file");

  const std::optional<fs::path> newest = newestLogArchive(dir, base);

  std::string result;
  if (newest) {
    FileText archived = readFile(*newest);
    if (archived.text) {
      result = *archived.text;
    } else {
      log(Level::Warn, "app_lib", "[logs] failed to read archived log file: " + archived.error);
    }
  }

  FileText current = readFile(dir / (base + ".log"));
  if (current.text) {
    result += *current.text;
    return result;
  }
  const std::string& failure = current.error;
  log(Level::Error, "app_lib", "[logs] failed to read log file: " + failure);
  if (result.empty()) return ReadLogsError{failure};
  // The archive's text alone is returned when the current file failed but the archive was read.
  return result;
}

}  // namespace quorvo::logs
