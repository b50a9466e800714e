#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvo::host {

struct Handover {
  std::string workingDirectory;
  std::vector<std::string> arguments;  // program path first
};

// The largest hand-over a running instance reads; a longer one is refused.
inline constexpr std::size_t kMaxHandoverBytes = 256 * 1024;

// Reads a hand-over message: an object with the text `workingDirectory` and the
// list of texts `arguments`. Anything else (not JSON, too deep, a member missing
// or of another type) answers nothing and says why in `why`.
std::optional<Handover> parseHandover(std::string_view message, std::string& why);

// One running process per user: the first holds a lock in the user's runtime
// folder and listens on a Unix socket there; a later launch hands its working
// directory and full argument list over and exits.
class SingleInstance {
 public:
  enum class Role { Primary, HandedOver, Failed };

  explicit SingleInstance(std::string identifier);
  // With the runtime folder given (tests); the other reads the user's.
  SingleInstance(std::string identifier, std::string runtimeDir);
  ~SingleInstance();

  // Becomes the primary instance, or hands `handover` to the running one within
  // ten seconds.
  Role claim(const Handover& handover);
  // Failure text when claim answered Failed.
  const std::string& error() const { return error_; }
  // Where the instance listens: in the private runtime folder, or, when that
  // path is too long for a socket address, in a private folder of our own.
  const std::string& socketPath() const { return socketPath_; }

  // Primary only: starts accepting hand-overs on the GLib main loop. Peers of
  // another user are refused, and so is a malformed message (logged).
  void listen(std::function<void(Handover)> onHandover);

  struct Acceptor;

 private:
  bool prepareDir(const std::string& dir);
  bool chooseSocketPath();
  enum class Sent { Accepted, Refused, NoAnswer };
  Sent sendTo(const Handover& handover, int timeoutMs);

  std::string identifier_;
  std::string dir_;
  std::string socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string error_;
  std::function<void(Handover)> onHandover_;
  Acceptor* acceptor_ = nullptr;
};

}  // namespace quorvo::host
