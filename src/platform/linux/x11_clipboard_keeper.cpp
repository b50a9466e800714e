#include "platform/linux/x11_clipboard_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

// The keeper's start and the wire format it reads its content in.
namespace quorvo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The keeper is waited for while it makes progress: taking in its content, then telling
// that it is at work on owning the clipboard with it (a "." now and then, as copying a
// large content on a loaded machine takes a while). This long without any, it is taken to
// be stuck or gone and the program goes.
constexpr auto kKeeperIdle = std::chrono::milliseconds(2000);
// A keeper that keeps making progress still ends the wait here, or at the caller's
// deadline if that comes first.
constexpr auto kKeeperHardCap = std::chrono::seconds(30);

// Sends `pieces` to the keeper on `in` and waits for its answer on `out`: true once it
// answers that it owns the clipboard.
bool handOver(int in, int out, const std::vector<std::string_view>& pieces,
              Clock::time_point deadline) {
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  // A larger buffer wakes the keeper fewer times for a large content.
  const int buffer = 1 << 20;
  ::setsockopt(in, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  const auto hardEnd = std::min(Clock::now() + kKeeperHardCap, deadline);
  auto progress = Clock::now();
  std::size_t piece = 0;
  std::size_t written = 0;
  bool sent = false;
  std::string answer;
  for (;;) {
    while (piece < pieces.size() && written == pieces[piece].size()) {
      ++piece;
      written = 0;
    }
    // The end of the content: the keeper reads to it, then owns the clipboard.
    if (piece == pieces.size() && !sent) {
      if (::shutdown(in, SHUT_WR) != 0) return false;
      sent = true;
    }
    const auto now = Clock::now();
    const auto end = std::min(progress + kKeeperIdle, hardEnd);
    if (now >= end) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    pollfd fds[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
    const int n = ::poll(fds, sent ? 1 : 2, static_cast<int>(left));
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      char got[64];
      const auto read = ::read(out, got, sizeof got);
      if (read < 0 && errno == EINTR) continue;
      // The keeper's end without its answer.
      if (read <= 0) return false;
      answer.append(got, static_cast<std::size_t>(read));
      if (answer.find("kept") != std::string::npos) return sent;
      progress = Clock::now();
      continue;
    }
    if (sent || fds[1].revents == 0) continue;
    const auto& part = pieces[piece];
    const auto done =
        ::send(in, part.data() + written, part.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (done < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(done);
    progress = Clock::now();
  }
}

void putNumber(std::string& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

void putText(std::string& out, const std::string& text) {
  putNumber(out, text.size());
  out += text;
}

// Whether target `k` has bytes of its own to go over.
bool carriesBytes(const KeptClipboard& kept,
                  const std::vector<std::shared_ptr<const std::string>>& bytes, std::size_t k) {
  return kept.contents.targets[k].from == ClipboardTarget::From::Itself && k < bytes.size() &&
         bytes[k] != nullptr;
}

// The head of the keeper's input: each target's name, type, form and the size of its
// bytes, then the given-up pastes to refuse. The bytes follow, target by target. A name
// made from the text (ClipboardTarget::From) has none: the keeper makes it as the program
// did, so one text goes over once.
std::string encodeHead(const KeptClipboard& kept,
                       const std::vector<std::shared_ptr<const std::string>>& bytes) {
  std::string out;
  putNumber(out, kept.contents.targets.size());
  for (std::size_t k = 0; k < kept.contents.targets.size(); ++k) {
    const auto& target = kept.contents.targets[k];
    putText(out, target.name);
    putText(out, target.type);
    putNumber(out, static_cast<std::uint64_t>(target.from));
    putNumber(out, carriesBytes(kept, bytes, k) ? bytes[k]->size() : 0);
  }
  putNumber(out, kept.refusals.size());
  for (const KeptRefusal& refusal : kept.refusals) {
    putNumber(out, refusal.window);
    putNumber(out, refusal.upTo);
    putNumber(out, refusal.forMs);
    putNumber(out, refusal.userActed);
    putNumber(out, refusal.ageMs);
  }
  return out;
}

// The keeper's standard input, read as it arrives.
struct Reader {
  explicit Reader(int from) : fd(from) {}
  int fd;
  char buffer[65536];
  std::size_t at = 0;
  std::size_t filled = 0;

  // The next part of the input into the buffer; false at its end.
  bool fill() {
    for (;;) {
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at = 0;
      filled = static_cast<std::size_t>(n);
      return true;
    }
  }
  bool bytes(std::string& to, std::uint64_t size) {
    to.resize(size);
    std::size_t done = 0;
    // What the buffer holds first, then straight from the input.
    const std::size_t buffered = std::min<std::size_t>(size, filled - at);
    std::memcpy(to.data(), buffer + at, buffered);
    at += buffered;
    done += buffered;
    while (done < size) {
      const auto n = ::read(fd, to.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool number(std::uint64_t& value) {
    unsigned char raw[8];
    for (unsigned char& c : raw) {
      if (at == filled && !fill()) return false;
      c = static_cast<unsigned char>(buffer[at++]);
    }
    value = 0;
    for (int k = 0; k < 8; ++k) value |= static_cast<std::uint64_t>(raw[k]) << (8 * k);
    return true;
  }
  bool text(std::string& to) {
    std::uint64_t size = 0;
    // Names and types are short; anything else is not this input.
    return number(size) && size <= 4096 && bytes(to, size);
  }
  bool atEnd() { return at == filled && !fill(); }
};

}  // namespace

bool startKeeper(const std::string& program, const std::string& displayName,
                 const KeptClipboard& kept,
                 const std::vector<std::shared_ptr<const std::string>>& bytes,
                 std::chrono::steady_clock::time_point deadline) {
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
  const std::string head = encodeHead(kept, bytes);
  std::vector<std::string_view> pieces = {head};
  for (std::size_t k = 0; k < kept.contents.targets.size(); ++k) {
    if (carriesBytes(kept, bytes, k)) pieces.emplace_back(*bytes[k]);
  }
  // The content goes over a socket rather than a pipe: a keeper that ends early makes a
  // send fail with EPIPE instead of ending the program with SIGPIPE.
  int in[2];
  int out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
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
    ::dup2(in[1], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    // A grandchild, so that nobody has to wait for it.
    if (::fork() != 0) ::_exit(0);
    ::execl(path, path, display, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[1]);
  ::close(out[1]);
  bool ready = false;
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ready = handOver(in[0], out[0], pieces, deadline);
  }
  ::close(in[0]);
  ::close(out[0]);
  return ready;
}

// The keeper reads its input as it comes: the head through a small buffer, each target's
// bytes straight into their own string, so that a large content is held once.
std::optional<KeptClipboard> readKeptContents(int fd) {
  Reader in(fd);
  std::uint64_t count = 0;
  if (!in.number(count)) return std::nullopt;
  KeptClipboard kept;
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t k = 0; k < count; ++k) {
    ClipboardTarget target;
    std::uint64_t from = 0;
    std::uint64_t size = 0;
    if (!in.text(target.name) || !in.text(target.type) || !in.number(from) ||
        from > static_cast<std::uint64_t>(ClipboardTarget::From::Utf8AsLatin1) ||
        !in.number(size) || (from != 0 && size != 0)) {
      return std::nullopt;
    }
    target.from = static_cast<ClipboardTarget::From>(from);
    kept.contents.targets.push_back(std::move(target));
    sizes.push_back(size);
  }
  std::uint64_t refusals = 0;
  // The program keeps no more than a few given-up pastes: anything else is not this input.
  if (!in.number(refusals) || refusals > 1024) return std::nullopt;
  for (std::uint64_t k = 0; k < refusals; ++k) {
    KeptRefusal refusal;
    if (!in.number(refusal.window) || !in.number(refusal.upTo) || !in.number(refusal.forMs) ||
        !in.number(refusal.userActed) || !in.number(refusal.ageMs)) {
      return std::nullopt;
    }
    kept.refusals.push_back(refusal);
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::string bytes;
    if (!in.bytes(bytes, sizes[k])) return std::nullopt;
    kept.contents.targets[k].bytes = SharedBytes(std::move(bytes));
  }
  if (!in.atEnd()) return std::nullopt;
  // What the keeper serves is all it needs: the text picked from it (a copy of a large text,
  // checked through) would be of no use to it.
  kept.contents.owned = true;
  return kept;
}

}  // namespace quorvo::platform
