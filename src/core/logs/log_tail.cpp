#include "core/logs/log_tail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/logs/log.h"
#include "core/logs/utf8.h"

namespace quorvo::logs {

namespace fs = std::filesystem;

namespace {
constexpr long kChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Tail {
  std::optional<std::string> bytes;  // none when the file could not be read
  std::string error;
  std::size_t lines = 0;  // lines in `bytes`
};

std::string osError(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Lines as the view counts them: every line feed ends one; text after the last
// line feed is one more.
std::size_t countLines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// The last `wanted` lines of a file, read backwards in chunks.
Tail readTail(const fs::path& path, std::size_t wanted) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rbe"));
  if (!in) return {std::nullopt, osError(errno ? errno : ENOENT), 0};
  if (std::fseek(in.get(), 0, SEEK_END) != 0) return {std::nullopt, osError(errno), 0};
  long end = std::ftell(in.get());
  if (end < 0) return {std::nullopt, osError(errno), 0};

  std::string tail;  // bytes from `pos` to the end
  long pos = end;
  std::size_t feeds = 0;
  // A final line feed ends the last line; it does not start one more.
  bool skipFinalFeed = true;
  while (pos > 0) {
    const long start = pos > kChunk ? pos - kChunk : 0;
    std::string chunk(static_cast<std::size_t>(pos - start), '\0');
    if (std::fseek(in.get(), start, SEEK_SET) != 0 ||
        std::fread(chunk.data(), 1, chunk.size(), in.get()) != chunk.size()) {
      return {std::nullopt, osError(errno ? errno : EIO), 0};
    }
    for (std::size_t i = chunk.size(); i-- > 0;) {
      if (chunk[i] != '\n') continue;
      if (skipFinalFeed && static_cast<long>(i) + start == end - 1) continue;
      if (++feeds == wanted) {
        // Everything after this line feed is the wanted tail.
        tail.insert(0, chunk, i + 1, std::string::npos);
        return {std::move(tail), {}, wanted};
      }
    }
    skipFinalFeed = false;
    tail.insert(0, chunk);
    pos = start;
  }
  const std::size_t lines = countLines(tail);
  return {std::move(tail), {}, lines};
}
}  // namespace

std::variant<std::string, ReadLogsError> readLastLogLines(const fs::path& dir, std::size_t maxLines,
                                                          const std::string& base) {
  log(Level::Debug, "app_lib", "[logs] reading log file");
  if (maxLines == 0) return std::string();

  const std::optional<fs::path> newest = newestLogArchive(dir, base);

  Tail current = readTail(dir / (base + ".log"), maxLines);
  std::string result;
  if (newest && (!current.bytes || current.lines < maxLines)) {
    // The archive ends with a line feed when the file was written line by line;
    // if it does not, its last line and the current file's first run together.
    const std::size_t room = current.bytes ? maxLines - current.lines : maxLines;
    Tail archived = readTail(*newest, room);
    if (archived.bytes) {
      result = std::move(*archived.bytes);
    } else {
      log(Level::Warn, "app_lib", "[logs] failed to read archived log file: " + archived.error);
    }
  }
  if (current.bytes) {
    result += *current.bytes;
    return toValidUtf8(result);
  }
  log(Level::Error, "app_lib", "[logs] failed to read log file: " + current.error);
  if (result.empty()) return ReadLogsError{current.error};
  return toValidUtf8(result);
}

}  // namespace quorvo::logs
