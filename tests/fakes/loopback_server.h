#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvo::fakes {

// One scripted answer of a fake service.
struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  // The status line and headers go out, then the connection closes mid-body.
  bool dropConnection = false;
  // The answer waits until release() (or the server stops).
  bool holdUntilReleased = false;
  // When set, the body goes out two bytes at a time with this pause before each:
  // a server that trickles.
  std::chrono::milliseconds trickle{0};
  // When set, called as the body starts going out (after any delay or hold); the
  // body then goes out as it is, never compressed, so that the call marks the
  // moment the answer leaves rather than the moment it was chosen.
  std::function<void()> onSend = nullptr;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An HTTP server on 127.0.0.1 with a free port. Each route answers from its own
// queue of scripted answers, or from its fallback when the queue is empty, and
// records every request it receives.
class LoopbackServer {
 public:
  using Fallback = std::function<ScriptedAnswer(const RecordedRequest&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes must be added before start(); `pattern` is a regular expression on the path.
  void route(const std::string& method, const std::string& pattern, Fallback fallback);
  void start();
  void stop();

  void enqueue(const std::string& pattern, ScriptedAnswer answer);

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  // Waits (up to `timeout`) until `count` requests have arrived.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Lets every held answer go.
  void release();

 private:
  ScriptedAnswer next(const std::string& pattern, const RecordedRequest& request);
  void awaitRelease(const ScriptedAnswer& answer);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::deque<ScriptedAnswer>> queues_;
  std::map<std::string, Fallback> fallbacks_;
  std::vector<RecordedRequest> requests_;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace quorvo::fakes
