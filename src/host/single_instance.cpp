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

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logs/log.h"

namespace quorvo::host {

namespace {
constexpr std::size_t kMaxHandoverBytes = 256 * 1024;

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Client {
  SingleInstance* owner;
  std::function<void(Handover)>* callback;
  int fd;
  std::string buffer;
};

gboolean onClientData(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      client->buffer.append(chunk, static_cast<std::size_t>(n));
      if (client->buffer.size() > kMaxHandoverBytes) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n < 0 && errno == EINTR) continue;
    break;  // end of the message, or an error
  }
  auto message = nlohmann::json::parse(client->buffer, nullptr, false);
  if (message.is_object() && message.contains("arguments") && message["arguments"].is_array()) {
    Handover handover;
    handover.workingDirectory = message.value("workingDirectory", "");
    for (const auto& a : message["arguments"]) {
      if (a.is_string()) handover.arguments.push_back(a.get<std::string>());
    }
    writeAll(fd, "ok\n");
    if (*client->callback) (*client->callback)(std::move(handover));
  }
  ::close(fd);
  delete client;
  return G_SOURCE_REMOVE;
}

gboolean onConnection(gint listenFd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
    logs::warn("app_lib", "[app] refused a hand-over from another user");
    ::close(fd);
    return G_SOURCE_CONTINUE;
  }
  auto* reader = new Client{client->owner, client->callback, fd, {}};
  g_unix_fd_add(fd, G_IO_IN, onClientData, reader);
  return G_SOURCE_CONTINUE;
}
}  // namespace

SingleInstance::SingleInstance(std::string identifier) {
  dir_ = std::string(g_get_user_runtime_dir()) + "/" + identifier;
  socketPath_ = dir_ + "/instance.sock";
}

SingleInstance::~SingleInstance() {
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::prepareDir() {
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = "cannot create " + dir_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // The folder must be ours alone, or another user could stand in for the instance.
  if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    error_ = dir_ + " is not a private folder of this user";
    return false;
  }
  return true;
}

SingleInstance::Role SingleInstance::claim(const Handover& handover) {
  if (!prepareDir()) return Role::Failed;
  const std::string lockPath = dir_ + "/instance.lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    error_ = "cannot open " + lockPath + ": " + std::strerror(errno);
    return Role::Failed;
  }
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
  // The running instance may still be starting: give it a few seconds to listen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sendTo(handover)) return Role::HandedOver;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (error_.empty()) error_ = "the running instance did not answer";
  return Role::Failed;
}

bool SingleInstance::sendTo(const Handover& handover) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = socketAddress(socketPath_);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    nlohmann::json message = {{"workingDirectory", handover.workingDirectory},
                              {"arguments", handover.arguments}};
    const auto replace = nlohmann::json::error_handler_t::replace;
    if (writeAll(fd, message.dump(-1, ' ', false, replace)) && ::shutdown(fd, SHUT_WR) == 0) {
      pollfd p{fd, POLLIN, 0};
      char ack[3] = {};
      if (::poll(&p, 1, 5000) == 1 && ::recv(fd, ack, sizeof ack, 0) == 3 &&
          std::memcmp(ack, "ok\n", 3) == 0) {
        ok = true;
      }
    }
  }
  ::close(fd);
  return ok;
}

void SingleInstance::listen(std::function<void(Handover)> onHandover) {
  onHandover_ = std::move(onHandover);
  auto* acceptor = new Client{this, &onHandover_, listenFd_, {}};
  g_unix_fd_add(listenFd_, G_IO_IN, onConnection, acceptor);
}

}  // namespace quorvo::host
