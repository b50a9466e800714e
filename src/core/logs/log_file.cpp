/*
 * Appends log lines to one current file and rotates it into UTC-stamped archives by size. open
 * creates the directory, opens the file for append and takes the starting size from disk. write
 * keeps size_ in step with the bytes written. rotate closes the file, renames it to an archive and
 * reopens a fresh one. pruneArchives deletes the oldest archives by name order beyond a count.
 * Filesystem errors go into error codes and are ignored, so a failed open leaves file_ null and
 * the next write tries again.
 */
#include "core/logs/log_file.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

namespace quorvo::logs {

namespace fs = std::filesystem;

namespace {
std::tm utcParts(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  gmtime_r(&secs, &parts);
  return parts;
}

std::string formatTm(const std::tm& parts, const char* format) {
  char buffer[64];
  // strftime returns 0 when the result would not fit the 64-byte buffer, which yields an empty
  // string; both formats used here are far shorter.
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}
}  // namespace

std::string formatLogTimestamp(std::chrono::system_clock::time_point t) {
  return formatTm(utcParts(t), "[%Y-%m-%d][%H:%M:%S]");
}

LogFile::LogFile(fs::path dir, std::string baseName, WallClock clock, std::uint64_t maxBytes,
                 std::size_t archivesKept)
    : dir_(std::move(dir)),
      base_(std::move(baseName)),
      clock_(std::move(clock)),
      maxBytes_(maxBytes),
      archivesKept_(archivesKept) {}

LogFile::~LogFile() {
  if (file_) std::fclose(file_);
}

void LogFile::open() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (file_) std::fclose(file_);
  // Append mode keeps the lines of earlier runs in the current file.
  file_ = std::fopen(currentPath().c_str(), "ab");
  if (!file_) return;
  auto sz = fs::file_size(currentPath(), ec);
  // When the size cannot be read, counting starts at 0, so the file may grow past the limit before
  // the first rotation.
  size_ = ec ? 0 : sz;
  // A file left at the limit by an earlier run is rotated before anything is written to it.
  if (size_ >= maxBytes_) rotate();
  pruneArchives(archivesKept_);
}

void LogFile::write(std::string_view line) {
  if (!file_) open();
  if (!file_) return;
  // Requiring size_ > 0 means a single line longer than maxBytes is still written into an empty
  // file instead of rotating on every try. Example: at 524200 bytes with the limit 524288, a
  // 100-byte line triggers rotation first.
  if (size_ > 0 && size_ + line.size() > maxBytes_) {
    rotate();
    if (!file_) return;
  }
  std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += written;
}

void LogFile::rotate() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::error_code ec;
  if (fs::exists(currentPath(), ec)) {
    // Pruning to one fewer than the limit makes room for the archive the rename below adds. With 2
    // kept, the directory drops to 1 archive and then holds 2. With 0 kept, the new archive stays
    // until the next prune.
    pruneArchives(archivesKept_ > 0 ? archivesKept_ - 1 : 0);
    fs::path archive = dir_ / archiveName();
    if (fs::exists(archive, ec)) {
      // Two rotations in the same second produce the same archive name, so the earlier archive is
      // moved aside as ".bak". std::filesystem::rename replaces an existing ".bak" of that name.
      fs::rename(archive, fs::path(archive.string() + ".bak"), ec);
    }
    fs::rename(currentPath(), archive, ec);
  }
  // The file is reopened even when the rename failed; in that case it appends to the old file
  // while size_ counts from 0.
  file_ = std::fopen(currentPath().c_str(), "ab");
  size_ = 0;
}

std::string LogFile::archiveName() const {
  // The stamp comes from the injected clock at one-second resolution, which is why same-second
  // collisions happen.
  return base_ + "_" + formatTm(utcParts(clock_()), "%Y-%m-%d_%H-%M-%S") + ".log";
}

void LogFile::pruneArchives(std::size_t keep) {
  std::error_code ec;
  // An archive set aside as ".bak" by a second rotation in the same second is
  // older than the archive of that name; it is pruned with the others, or a
  // flood of records would pile them up.
  struct Archive {
    std::string stem;  // the name without ".bak"
    bool bak;
    fs::path path;
  };
  std::vector<Archive> archives;
  const std::string prefix = base_ + "_";
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    const bool bak = name.ends_with(".log.bak");
    // Drops ".bak" so the set-aside file is matched and sorted by the same stem as its twin.
    if (bak) name.resize(name.size() - 4);
    // The "+ 4" requires at least one character between the prefix and ".log", so a bare
    // "<base>_.log" is not treated as an archive.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) {
      archives.push_back({name, bak, it->path()});
    }
  }
  std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
    if (a.stem != b.stem) return a.stem < b.stem;
    // The fixed-width stamps make name order chronological. A ".bak" sorts just before its
    // same-named twin because it is the older of the two.
    return a.bak && !b.bak;
  });
  std::size_t excess = archives.size() > keep ? archives.size() - keep : 0;
  // The first `excess` entries are the oldest, so only the newest `keep` archives survive.
  for (std::size_t i = 0; i < excess; ++i) fs::remove(archives[i].path, ec);
}

}  // namespace quorvo::logs
