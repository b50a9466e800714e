// The chat-completions fake as a program of its own, for tests that drive the real
// program from a shell. It listens on a free port of 127.0.0.1, prints that port on
// its first line of output and serves until it is terminated.
//
// Control routes (JSON bodies):
//   POST /control/answer   {"content", "status", "delayMs", "hold", "drop", "default",
//                           "padBytes"}
//                          queues one answer; with "default" it becomes the answer
//                          given whenever the queue is empty; "padBytes" replaces
//                          "@PAD@" in the content by that many "a" (huge answers
//                          without a huge control request)
//   POST /control/release  lets every held answer go
//   POST /control/reset    empties the queue and the recorded requests
//   GET  /control/requests the bodies of the chat requests received so far
//   GET  /control/waiting  how many answers are being held right now
//   GET  /control/stamps   per chat request: when it arrived and when its answer's
//                          body went out (null until then), in µs of the monotonic
//                          clock
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/chat_service_fake.h"
#include "fakes/loopback_server.h"

namespace {

using quorvo::fakes::ChatServiceFake;
using quorvo::fakes::LoopbackServer;
using quorvo::fakes::RecordedRequest;
using quorvo::fakes::ScriptedAnswer;

// The clock of g_get_monotonic_time and Python's time.monotonic, so that stamps
// from the fake, the target and the driver compare.
std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Plan {
  ScriptedAnswer answer;
  bool hold = false;
};

class Control {
 public:
  ScriptedAnswer serve(const RecordedRequest& request) {
    const auto received = nowUs();
    std::unique_lock lock(mutex_);
    bodies_.push_back(nlohmann::json::parse(request.body, nullptr, false));
    Plan plan;
    if (!queue_.empty()) {
      plan = std::move(queue_.front());
      queue_.pop_front();
    } else if (default_) {
      plan = *default_;
    } else {
      plan.answer = ScriptedAnswer{500, {}, R"({"error":{"message":"no scripted answer"}})"};
    }
    if (plan.hold) {
      // A release lets go of the answers held at that moment only; a later hold
      // waits for the next release.
      const unsigned generation = releases_;
      ++waiting_;
      changed_.wait(lock, [&] { return releases_ != generation; });
      --waiting_;
    }
    // The answer's stamp is taken as its body goes out (after any delay), so that
    // the fake's own serialising and compressing does not count as the caller's time.
    const std::size_t index = stamps_.size();
    stamps_.push_back({{"receivedUs", received}, {"answeredUs", nullptr}});
    plan.answer.onSend = [this, index, received] {
      const auto answered = nowUs();
      std::lock_guard stampLock(mutex_);
      // A reset in between has dropped this request's stamp.
      if (index < stamps_.size() && stamps_[index]["receivedUs"] == received) {
        stamps_[index]["answeredUs"] = answered;
      }
    };
    return plan.answer;
  }

  void add(const nlohmann::json& wanted) {
    Plan plan;
    const int status = wanted.value("status", 200);
    if (status == 200) {
      std::string content = wanted.value("content", std::string{});
      if (const auto pad = content.find("@PAD@"); pad != std::string::npos) {
        content.replace(pad, 5, std::string(wanted.value("padBytes", std::size_t{0}), 'a'));
      }
      plan.answer = ChatServiceFake::completion(content);
    } else {
      plan.answer = ChatServiceFake::status(status);
    }
    plan.answer.delay = std::chrono::milliseconds(wanted.value("delayMs", 0));
    plan.answer.dropConnection = wanted.value("drop", false);
    plan.hold = wanted.value("hold", false);
    std::lock_guard lock(mutex_);
    if (wanted.value("default", false)) {
      default_ = std::move(plan);
    } else {
      queue_.push_back(std::move(plan));
    }
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      ++releases_;
    }
    changed_.notify_all();
  }

  void reset() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    bodies_.clear();
    stamps_.clear();
  }

  nlohmann::json requests() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

  nlohmann::json stamps() const {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Plan> queue_;
  std::optional<Plan> default_;
  nlohmann::json bodies_ = nlohmann::json::array();
  nlohmann::json stamps_ = nlohmann::json::array();
  unsigned releases_ = 0;
  int waiting_ = 0;
};

ScriptedAnswer json(const nlohmann::json& body) {
  ScriptedAnswer answer;
  answer.body = body.dump();
  return answer;
}

}  // namespace

int main() {
  // Blocked before any thread starts, so that every thread inherits the mask and
  // the signal reaches the wait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  static Control control;
  static LoopbackServer server;
  server.route("POST", ChatServiceFake::kRoute,
               [](const RecordedRequest& request) { return control.serve(request); });
  server.route("POST", "/control/answer", [](const RecordedRequest& request) {
    const auto wanted = nlohmann::json::parse(request.body, nullptr, false);
    if (!wanted.is_object()) return ScriptedAnswer{400, {}, R"({"error":"not an object"})"};
    control.add(wanted);
    return json({{"ok", true}});
  });
  server.route("POST", "/control/release", [](const RecordedRequest&) {
    control.release();
    return json({{"ok", true}});
  });
  server.route("POST", "/control/reset", [](const RecordedRequest&) {
    control.reset();
    return json({{"ok", true}});
  });
  server.route("GET", "/control/requests",
               [](const RecordedRequest&) { return json(control.requests()); });
  server.route("GET", "/control/stamps",
               [](const RecordedRequest&) { return json(control.stamps()); });
  server.route("GET", "/control/waiting",
               [](const RecordedRequest&) { return json(control.waiting()); });
  server.start();
  std::printf("%d\n", server.port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  // Held answers would keep the server's workers from ending.
  control.release();
  server.stop();
  return 0;
}
