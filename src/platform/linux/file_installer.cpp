/*
 * Replaces the running program with a downloaded package and restarts it. `install` copies the
 * package into a hidden temporary file in the program's folder, makes it executable, syncs it and
 * optionally verifies it. It then renames the file over the program, so the swap is a single step
 * on one filesystem. Any failure before the rename deletes the temporary file. `execProgram` marks
 * descriptors close-on-exec before starting a new image, and Descriptor closes a file descriptor
 * when it leaves scope unless it was released.
 */
#include "platform/linux/file_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvo::platform {

namespace fs = std::filesystem;

namespace {
// Appends the system's message for `err`; for example, ("x", ENOENT) gives "x: No such file or
// directory".
std::string errorText(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// Owns one file descriptor, closing it on destruction or reset; `release` hands it over without
// closing it.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Copies until read returns 0, in 64 KiB chunks. A short write resumes where it stopped, and an
// interrupted read or write is retried.
std::optional<std::string> copyAll(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorText("cannot read the update package", errno);
    }
    if (n == 0) return std::nullopt;
    const char* p = buffer.data();
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(to, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errorText("cannot write the new program", errno);
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}
}  // namespace

std::optional<fs::path> resolveRunningProgram() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  // An empty answer is treated like an error.
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::string execProgram(const fs::path& program, const std::vector<std::string>& arguments) {
  // Descriptors the toolkit or libraries opened without close-on-exec (the
  // instance lock among them) must not outlive the old image.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      // Skips names that are not whole numbers (such as "." and ".."), the standard streams 0 to
      // 2, and the directory's own descriptor, which closedir closes.
      if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
      int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
  }
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // With no arguments, the program path becomes argv[0], so the new image still gets one.
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // execv returns only on failure, so errno holds its error.
  return errorText("cannot start " + program.string(), errno);
}

FileInstaller::FileInstaller(fs::path program, std::function<std::optional<std::string>()> restart)
    : program_(std::move(program)), restart_(std::move(restart)) {}

std::optional<std::string> FileInstaller::install(const fs::path& package, const Verifier& verify) {
  const fs::path folder = program_.parent_path();
  Descriptor source(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return errorText("cannot open the update package", errno);

  // mkostemp replaces the trailing XXXXXX in place, turning ".prog.update-XXXXXX" into a unique
  // name. Creating it in the same folder keeps the later rename on one filesystem.
  std::string pattern = (folder / ("." + program_.filename().string() + ".update-XXXXXX")).string();
  Descriptor copy(::mkostemp(pattern.data(), O_CLOEXEC));
  if (copy.get() < 0) {
    return errorText("cannot write to the program folder " + folder.string(), errno);
  }
  const fs::path temporary = pattern;
  // Closes the copy before unlinking it. After `release`, reset does nothing because the
  // descriptor is already -1.
  auto fail = [&](std::string text) -> std::optional<std::string> {
    copy.reset();
    ::unlink(temporary.c_str());
    return text;
  };

  if (auto failure = copyAll(source.get(), copy.get())) return fail(*failure);
  if (::fchmod(copy.get(), 0755) != 0)
    return fail(errorText("cannot make the new program executable", errno));
  if (::fsync(copy.get()) != 0) return fail(errorText("cannot sync the new program", errno));
  // Closing through `release` lets a close error be seen, and the failure path's reset will not
  // close the descriptor a second time.
  if (::close(copy.release()) != 0) return fail(errorText("cannot close the new program", errno));

  // The copy is what will run: check it, not only the download.
  if (verify) {
    if (auto failure = verify(temporary)) return fail(*failure);
  }
  // The rename replaces the old program in one step. A process still running the old image keeps
  // its now unlinked file.
  if (::rename(temporary.c_str(), program_.c_str()) != 0) {
    return fail(errorText("cannot replace " + program_.string(), errno));
  }
  // Syncing the folder makes the rename itself durable. A failure here is ignored, since the new
  // program is already in place.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return std::nullopt;
}

std::optional<std::string> FileInstaller::restart() {
  // Checks that the installed file can be executed before the restart callback is asked to end the
  // program.
  if (::access(program_.c_str(), X_OK) != 0) {
    return errorText("cannot start " + program_.string(), errno);
  }
  if (!restart_) return std::string("restart is not available");
  return restart_();
}

}  // namespace quorvo::platform
