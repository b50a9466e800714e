/*
 * Starts test child processes with posix_spawnp, feeds their standard input from a detached thread
 * and can collect their standard output through a pipe. ChildProcess::start comes first; finish or
 * readLine then read that pipe, and finish reaps the child so the destructor does not signal it
 * again. XvfbServer starts Xvfb with `-displayfd 1` and takes the first output line as the display
 * number. runCommand joins start and finish for one-shot commands, and waitUntil polls a predicate
 * every 5 ms until a deadline.
 */
#include "unit/x11/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace quorvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Loops because write may take only part of the data; EINTR retries, while any other error or a
// zero return gives up and leaves the rest unwritten, as when the child closed its input early.
void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::string& input, bool captureOutput) {
  int inPipe[2];
  int outPipe[2] = {-1, -1};
  // The pipes are close-on-exec so the parent's ends do not leak into children; dup2 in the spawn
  // actions installs the child's ends on 0 and 1 without that flag.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return nullptr;
  if (captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // posix_spawnp wants a null-terminated array of mutable pointers; the strings stay owned by
  // `argv`, which outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess);
  int rc = posix_spawnp(&child->pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  // The parent drops the child's write end, so reading outPipe[0] sees end-of-file once the child
  // exits.
  if (captureOutput) ::close(outPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    if (captureOutput) ::close(outPipe[0]);
    return nullptr;
  }
  // Large inputs would fill the pipe before the child reads: write from a thread.
  std::thread([fd = inPipe[1], input] {
    // A write to a pipe whose reader is gone would raise SIGPIPE and end the test process;
    // ignored, write fails with EPIPE instead. The setting applies to the whole process.
    signal(SIGPIPE, SIG_IGN);
    writeAll(fd, input);
    ::close(fd);
  }).detach();
  child->outputFd_ = captureOutput ? outPipe[0] : -1;
  return child;
}

ChildProcess::~ChildProcess() {
  // Only a child that finish has not reaped is signalled and waited for.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outputFd_ >= 0) ::close(outputFd_);
}

// waitpid is tried only after the output pipe reached end-of-file, so all output is in before the
// exit counts; without capture it sleeps 5 ms between checks.
bool ChildProcess::finish(std::chrono::milliseconds cap, std::string* output) {
  auto deadline = Clock::now() + cap;
  std::string collected;
  int status = 0;
  for (;;) {
    if (outputFd_ >= 0) {
      pollfd p{outputFd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[65536];
        ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
        if (n > 0) {
          collected.append(buffer, static_cast<std::size_t>(n));
          // While data keeps coming it reads again at once; the deadline is checked after a 10 ms
          // poll slice with no data.
          continue;
        }
        ::close(outputFd_);
        outputFd_ = -1;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (outputFd_ < 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    if (Clock::now() >= deadline) break;
  }
  if (output != nullptr) *output = std::move(collected);
  // At the deadline the child is stopped and reaped and the answer is false, even with output
  // collected.
  if (!exited_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
    return false;
  }
  // A child ended by a signal, or exiting nonzero, gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runCommand(const std::vector<std::string>& argv, const std::string& input,
                std::chrono::milliseconds cap, std::string* output) {
  auto child = ChildProcess::start(argv, input, true);
  return child && child->finish(cap, output);
}

// Reads one byte at a time so nothing past the newline leaves the pipe; bytes read before the cap
// or before end-of-file without a newline are dropped and nothing is returned.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds cap) {
  std::string line;
  auto deadline = Clock::now() + cap;
  while (outputFd_ >= 0 && Clock::now() < deadline) {
    pollfd p{outputFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c = 0;
    if (::read(outputFd_, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

std::unique_ptr<XvfbServer> XvfbServer::start() {
  auto server = std::unique_ptr<XvfbServer>(new XvfbServer);
  // `-displayfd 1` makes Xvfb pick a free display number and write it to descriptor 1, which is
  // captured here.
  server->process_ = ChildProcess::start(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
       // Without it the server resets whenever its last
       // client leaves, and a test connecting at that
       // moment is refused.
       "-noreset"},
      {}, true);
  if (!server->process_) return nullptr;
  // Xvfb writes its display number once it accepts connections.
  auto number = server->process_->readLine(std::chrono::seconds(10));
  // Returning nullptr destroys process_, which stops Xvfb; a line "99" would give ":99".
  if (!number || number->empty()) return nullptr;
  server->display_ = ":" + *number;
  return server;
}

XvfbServer::~XvfbServer() = default;

// The condition is tested once more at the deadline, so one turning true during the last sleep
// still counts.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds cap) {
  auto deadline = Clock::now() + cap;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quorvo::testing
