#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvo::testing {

// A child process the test started; stopped (by its pid) when this goes.
class ChildProcess {
 public:
  // Starts `argv` with `input` written to its standard input (then closed);
  // its output goes to /dev/null unless `captureOutput`.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::string& input = {},
                                             bool captureOutput = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the exit, at most `cap`; the output read so far (everything when it exited).
  // False when it still ran at the cap (then it is stopped).
  bool finish(std::chrono::milliseconds cap, std::string* output = nullptr);
  // The first line of the captured output, waiting at most `cap`; nothing when
  // none came.
  std::optional<std::string> readLine(std::chrono::milliseconds cap);
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int outputFd_ = -1;
  bool exited_ = false;
};

// Runs a command to its end (at most `cap`) and answers its standard output;
// nothing when it failed or ran too long.
bool runCommand(const std::vector<std::string>& argv, const std::string& input,
                std::chrono::milliseconds cap, std::string* output = nullptr);

// A private X server (Xvfb on a display number the server picks itself), for
// one test suite. Stopped by its pid.
class XvfbServer {
 public:
  static std::unique_ptr<XvfbServer> start();
  ~XvfbServer();
  // ":N"
  const std::string& display() const { return display_; }

 private:
  XvfbServer() = default;
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

// Polls `condition` until it holds or `cap` passed; answers its last value.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds cap = std::chrono::milliseconds(3000));

}  // namespace quorvo::testing
