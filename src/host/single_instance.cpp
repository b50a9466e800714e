/*
 * Keeps one running process per user. claim takes a non-blocking exclusive flock on a lock file in
 * a private folder; the holder binds a Unix stream socket and, once listen is called, accepts on
 * the GLib main loop. A launch that loses the lock connects, writes its working directory and
 * arguments as JSON, shuts its writing side, and waits for "ok\n" or "refused\n", retrying within
 * ten seconds. On the primary, each connection becomes a Client read until end of message, checked
 * by parseHandover, answered, and passed to the callback. When accept runs short of resources, the
 * Acceptor drops its watch and resumes after a doubling pause.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app/json_limits.h"
#include "core/logs/log.h"

namespace quorvo::host {

namespace {
using Clock = std::chrono::steady_clock;

// The whole budget for handing over, across every attempt in claim.
constexpr auto kHandoverLimit = std::chrono::seconds(10);
// Pauses after failed accepts run 100, 200, 400, 800, 1600, 3200, then 5000 ms from there on.
constexpr unsigned kFirstRetryMs = 100;
constexpr unsigned kLongestRetryMs = 5000;
constexpr const char* kAccepted = "ok\n";
constexpr const char* kRefused = "refused\n";

// This room includes the terminating NUL, so a path must be strictly shorter to fit.
constexpr std::size_t kSocketPathRoom = sizeof(sockaddr_un::sun_path);

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path was checked to fit when it was chosen; it is never cut short.
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, kSocketPathRoom));
  return addr;
}

// Clamped at zero: a negative poll timeout would wait without end.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for `events` on a non-blocking socket until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    // Timeout, an error, or revents without any requested bit (only POLLERR or POLLHUP) all answer
    // false.
    return n == 1 && (p.revents & events) != 0;
  }
}

bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
      continue;
    }
    // A zero-byte send counts as failure so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A stable name for a runtime folder (FNV-1a), so every launch in the same
// session finds the same short socket path.
std::string folderKey(const std::string& folder) {
  // The 64-bit FNV-1a offset basis and prime; the result prints as 16 hex digits.
  std::uint64_t hash = 1469598103934665603ULL;
  for (char c : folder) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // Room for 16 hex digits and the NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Owned by its fd watch and deleted in onClientData when that watch is removed.
struct Client {
  std::function<void(Handover)> callback;
  int fd;
  std::string buffer;
};

void answer(int fd, const char* text) {
  // The peer waits for the answer; a full socket buffer is not worth waiting on.
  (void)::send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
}

gboolean onClientData(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char chunk[4096];
  bool oversized = false;
  // Drains the socket: EAGAIN keeps the watch and the partial buffer for the next wake-up; a read
  // of 0, after the sender shuts its writing side, ends the message.
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      client->buffer.append(chunk, static_cast<std::size_t>(n));
      // Checked after each append, so reading stops within one chunk past the limit.
      if (client->buffer.size() > kMaxHandoverBytes) {
        oversized = true;
        break;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n < 0 && errno == EINTR) continue;
    break;  // end of the message, or an error
  }
  std::string why;
  std::optional<Handover> handover;
  if (oversized) {
    why = "longer than " + std::to_string(kMaxHandoverBytes) + " bytes";
  } else {
    handover = parseHandover(client->buffer, why);
  }
  if (handover) {
    // The answer goes out before the callback, so the waiting launch can exit without waiting on
    // the callback's work.
    answer(fd, kAccepted);
    if (client->callback) client->callback(std::move(*handover));
  } else {
    logs::warn("app_lib", "[app] refused a malformed hand-over: " + why);
    answer(fd, kRefused);
  }
  ::close(fd);
  delete client;
  // Returning REMOVE drops this fd's watch, which matches the close and delete above.
  return G_SOURCE_REMOVE;
}
}  // namespace

// `why` is set only when the answer is empty.
std::optional<Handover> parseHandover(std::string_view message, std::string& why) {
  if (message.size() > kMaxHandoverBytes) {
    why = "longer than " + std::to_string(kMaxHandoverBytes) + " bytes";
    return std::nullopt;
  }
  // Discarded means the text was not JSON or nested deeper than parseBoundedJson allows.
  const auto doc = parseBoundedJson(message);
  if (doc.is_discarded()) {
    why = "not JSON, or nested too deep";
    return std::nullopt;
  }
  if (!doc.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  if (!doc.contains("workingDirectory") || !doc.at("workingDirectory").is_string()) {
    why = "workingDirectory is missing or not a text";
    return std::nullopt;
  }
  if (!doc.contains("arguments") || !doc.at("arguments").is_array()) {
    why = "arguments is missing or not a list";
    return std::nullopt;
  }
  Handover handover;
  handover.workingDirectory = doc.at("workingDirectory").get<std::string>();
  // One non-text element refuses the whole message: ["quorvo", 3] is refused.
  for (const auto& a : doc.at("arguments").get_ref<const nlohmann::json::array_t&>()) {
    if (!a.is_string()) {
      why = "arguments holds a value that is not a text";
      return std::nullopt;
    }
    handover.arguments.push_back(a.get<std::string>());
  }
  return handover;
}

// Accepts connections on the main loop. When accept fails for want of
// descriptors or memory, the connection stays queued and the socket stays
// readable: the watch is dropped and taken up again after a growing pause,
// instead of firing again at once.
struct SingleInstance::Acceptor {
  SingleInstance* owner;
  guint watch = 0;
  guint retry = 0;
  unsigned delayMs = 0;

  static gboolean onConnection(gint listenFd, GIOCondition, gpointer data) {
    auto* self = static_cast<Acceptor*>(data);
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Passing conditions: the watch stays and fires again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        return G_SOURCE_CONTINUE;
      }
      // Only the first failure in a run is logged; later ones double the pause up to the cap.
      const bool first = self->delayMs == 0;
      self->delayMs = first ? kFirstRetryMs : std::min(self->delayMs * 2, kLongestRetryMs);
      if (first) {
        logs::warn("app_lib", std::string("[app] cannot accept a hand-over: ") +
                                  std::strerror(errno) + "; trying again shortly");
      }
      // Cleared because returning REMOVE destroys the source; the destructor must not remove it
      // again.
      self->watch = 0;
      self->retry = g_timeout_add(self->delayMs, resume, self);
      return G_SOURCE_REMOVE;
    }
    // A successful accept ends the back-off run.
    self->delayMs = 0;
    ucred peer{};
    socklen_t len = sizeof peer;
    // A peer of another user is closed without an answer; its sendTo then reads no reply, gets
    // NoAnswer and keeps trying until its deadline.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      logs::warn("app_lib", "[app] refused a hand-over from another user");
      ::close(fd);
      return G_SOURCE_CONTINUE;
    }
    // Each Client carries its own copy of the callback.
    auto* reader = new Client{self->owner->onHandover_, fd, {}};
    g_unix_fd_add(fd, G_IO_IN, onClientData, reader);
    return G_SOURCE_CONTINUE;
  }

  static gboolean resume(gpointer data) {
    auto* self = static_cast<Acceptor*>(data);
    self->retry = 0;
    // The listening socket is watched again; a connection still queued fires at once.
    self->watch = g_unix_fd_add(self->owner->listenFd_, G_IO_IN, onConnection, self);
    return G_SOURCE_REMOVE;
  }
};

SingleInstance::SingleInstance(std::string identifier)
    : SingleInstance(identifier, g_get_user_runtime_dir()) {}

SingleInstance::SingleInstance(std::string identifier, std::string runtimeDir)
    : identifier_(std::move(identifier)) {
  dir_ = runtimeDir + "/" + identifier_;
}

// Sources are removed before the Acceptor is deleted so no callback sees it freed; the socket file
// is unlinked only by the instance that listened; closing lockFd_ releases the flock.
SingleInstance::~SingleInstance() {
  if (acceptor_) {
    if (acceptor_->watch) g_source_remove(acceptor_->watch);
    if (acceptor_->retry) g_source_remove(acceptor_->retry);
    delete acceptor_;
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::prepareDir(const std::string& dir) {
  // EEXIST is accepted here; the lstat below decides whether that folder may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // The folder must be ours alone, or another user could stand in for the instance.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    error_ = dir + " is not a private folder of this user";
    return false;
  }
  return true;
}

bool SingleInstance::chooseSocketPath() {
  const std::string inRuntime = dir_ + "/instance.sock";
  // Strictly less, leaving room for the NUL.
  if (inRuntime.size() < kSocketPathRoom) {
    socketPath_ = inRuntime;
    return true;
  }
  // A socket address holds about a hundred bytes: a longer runtime folder gets
  // a short private folder of ours, named for it, in the temporary folder.
  const std::string shortDir =
      std::string(g_get_tmp_dir()) + "/" + identifier_ + "-" + std::to_string(::getuid());
  const std::string path = shortDir + "/" + folderKey(dir_) + ".sock";
  if (path.size() >= kSocketPathRoom) {
    error_ = "no socket path fits for " + dir_;
    return false;
  }
  if (!prepareDir(shortDir)) return false;
  socketPath_ = path;
  return true;
}

SingleInstance::Role SingleInstance::claim(const Handover& handover) {
  if (!prepareDir(dir_) || !chooseSocketPath()) return Role::Failed;
  const std::string lockPath = dir_ + "/instance.lock";
  // O_NOFOLLOW refuses a lock path that is a symlink.
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    error_ = "cannot open " + lockPath + ": " + std::strerror(errno);
    return Role::Failed;
  }
  // The lock is held through lockFd_ for the process's lifetime; losing it means another instance
  // runs.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(socketPath_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr = socketAddress(socketPath_);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0) {
      error_ = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
      return Role::Failed;
    }
    return Role::Primary;
  }
  ::close(lockFd_);
  lockFd_ = -1;
  // The running instance may still be starting, or short of descriptors: it gets
  // ten seconds in all to take the hand-over, and no single step waits longer.
  const auto deadline = Clock::now() + kHandoverLimit;
  while (Clock::now() < deadline) {
    // Each attempt may use only what is left of the ten seconds.
    switch (sendTo(handover, remainingMs(deadline))) {
      case Sent::Accepted:
        return Role::HandedOver;
      case Sent::Refused:
        error_ = "the running instance refused the hand-over";
        return Role::Failed;
      case Sent::NoAnswer:
        break;
    }
    // A 100 ms pause between attempts, shorter when less time remains.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, remainingMs(deadline))));
  }
  if (error_.empty()) error_ = "the running instance did not answer";
  return Role::Failed;
}

SingleInstance::Sent SingleInstance::sendTo(const Handover& handover, int timeoutMs) {
  // This attempt's own deadline, shared by the write and the wait for a reply.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Sent::NoAnswer;
  sockaddr_un addr = socketAddress(socketPath_);
  Sent sent = Sent::NoAnswer;
  // Non-blocking: a listener whose queue is full answers EAGAIN at once instead
  // of holding this launch.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    nlohmann::json message = {{"workingDirectory", handover.workingDirectory},
                              {"arguments", handover.arguments}};
    // Invalid UTF-8 in an argument is replaced instead of making dump throw.
    const auto replace = nlohmann::json::error_handler_t::replace;
    if (writeAll(fd, message.dump(-1, ' ', false, replace), deadline) &&
        ::shutdown(fd, SHUT_WR) == 0) {
      std::string reply;
      char chunk[16];
      // At most 16 bytes are read, stopping at the first newline; both answers are shorter.
      while (reply.size() < 16 && waitFor(fd, POLLIN, deadline)) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
        if (reply.ends_with('\n')) break;
      }
      // Only an exact answer counts; any other reply stays NoAnswer.
      if (reply == kAccepted) sent = Sent::Accepted;
      if (reply == kRefused) sent = Sent::Refused;
    }
  }
  ::close(fd);
  return sent;
}

// Needs listenFd_, so it is only for a claim that answered Primary.
void SingleInstance::listen(std::function<void(Handover)> onHandover) {
  onHandover_ = std::move(onHandover);
  acceptor_ = new Acceptor{this};
  acceptor_->watch = g_unix_fd_add(listenFd_, G_IO_IN, Acceptor::onConnection, acceptor_);
}

}  // namespace quorvo::host
