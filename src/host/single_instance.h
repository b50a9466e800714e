#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvo::host {

struct Handover {
  std::string workingDirectory;
  std::vector<std::string> arguments;  // program path first
};

// One running process per user: the first holds a lock in the user's runtime
// folder and listens on a Unix socket there; a later launch hands its working
// directory and full argument list over and exits.
class SingleInstance {
 public:
  enum class Role { Primary, HandedOver, Failed };

  explicit SingleInstance(std::string identifier);
  ~SingleInstance();

  // Becomes the primary instance, or hands `handover` to the running one.
  Role claim(const Handover& handover);
  // Failure text when claim answered Failed.
  const std::string& error() const { return error_; }

  // Primary only: starts accepting hand-overs on the GLib main loop. Peers of
  // another user are refused.
  void listen(std::function<void(Handover)> onHandover);

 private:
  bool prepareDir();
  bool sendTo(const Handover& handover);

  std::string dir_;
  std::string socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string error_;
  std::function<void(Handover)> onHandover_;
};

}  // namespace quorvo::host
