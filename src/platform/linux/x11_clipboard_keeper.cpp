#include "platform/linux/x11_clipboard_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/linux/x11_clipboard_text.h"

// The keeper's start and the wire format it reads its content in.
namespace quorvo::platform {

// How long the keeper may take to own the clipboard before the program goes anyway.
constexpr std::chrono::milliseconds kKeeperCap{2000};

namespace {

void putNumber(std::string& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

void putText(std::string& out, const std::string& text) {
  putNumber(out, text.size());
  out += text;
}

bool takeNumber(const std::string& in, std::size_t& at, std::uint64_t& value) {
  if (in.size() - at < 8) return false;
  value = 0;
  for (int k = 0; k < 8; ++k) {
    value |=
        static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(k)]))
        << (8 * k);
  }
  at += 8;
  return true;
}

bool takeText(const std::string& in, std::size_t& at, std::string& text) {
  std::uint64_t size = 0;
  if (!takeNumber(in, at, size) || in.size() - at < size) return false;
  text = in.substr(at, size);
  at += size;
  return true;
}

}  // namespace

bool startKeeper(const std::string& program, const std::string& displayName,
                 const std::string& content) {
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  const char* path = program.c_str();
  const char* display = displayName.c_str();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after a fork from a threaded program, up to the exec.
    ::setsid();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    // A grandchild, so that nobody has to wait for it.
    if (::fork() != 0) ::_exit(0);
    ::execl(path, path, display, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  bool ready = false;
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    std::size_t written = 0;
    while (written < content.size()) {
      const auto n = ::write(in[1], content.data() + written, content.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    in[1] = -1;
    pollfd fd{out[0], POLLIN, 0};
    char answer[16] = {};
    if (written == content.size() && ::poll(&fd, 1, static_cast<int>(kKeeperCap.count())) > 0) {
      ready = ::read(out[0], answer, sizeof answer - 1) > 0 && std::strncmp(answer, "kept", 4) == 0;
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  return ready;
}

std::string encodeKeptContents(const KeptClipboard& kept) {
  std::string out;
  putNumber(out, kept.contents.targets.size());
  for (const auto& target : kept.contents.targets) {
    putText(out, target.name);
    putText(out, target.type);
    putText(out, target.bytes);
  }
  putNumber(out, kept.refusedWindow);
  putNumber(out, kept.refusedUpTo);
  putNumber(out, kept.refusedForMs);
  return out;
}

std::optional<KeptClipboard> decodeKeptContents(const std::string& encoded) {
  std::size_t at = 0;
  std::uint64_t count = 0;
  if (!takeNumber(encoded, at, count)) return std::nullopt;
  KeptClipboard kept;
  for (std::uint64_t k = 0; k < count; ++k) {
    ClipboardTarget target;
    std::string bytes;
    if (!takeText(encoded, at, target.name) || !takeText(encoded, at, target.type) ||
        !takeText(encoded, at, bytes)) {
      return std::nullopt;
    }
    target.bytes = SharedBytes(std::move(bytes));
    kept.contents.targets.push_back(std::move(target));
  }
  if (!takeNumber(encoded, at, kept.refusedWindow) || !takeNumber(encoded, at, kept.refusedUpTo) ||
      !takeNumber(encoded, at, kept.refusedForMs) || at != encoded.size()) {
    return std::nullopt;
  }
  kept.contents.owned = true;
  pickText(kept.contents);
  return kept;
}

}  // namespace quorvo::platform
