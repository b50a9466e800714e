#include "fakes/loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace quorvo::fakes {

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127, e.g. "Authorization" becomes "authorization", the key ProxyFake looks up.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  // An answer whose head and body go out in two writes must not wait for the
  // peer's delayed acknowledgement on a kept-alive connection.
  server_->set_tcp_nodelay(true);
}

// stop() joins only a joinable thread, so a server that never started, or was already stopped,
// only gets its flags set here.
LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::route(const std::string& method, const std::string& pattern,
                           Fallback fallback) {
  {
    std::lock_guard lock(mutex_);
    // Keyed by the pattern, the same key next() uses; routing the same pattern again replaces its
    // fallback.
    fallbacks_[pattern] = std::move(fallback);
  }
  // Captures the pattern, not req.path, so answers queued under a regular expression serve every
  // path it matches.
  auto handler = [this, pattern](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.body = req.body;
    // httplib keeps repeated headers; with names lower-cased into a map, the last value of a
    // repeated name wins.
    for (const auto& [name, value] : req.headers) recorded.headers[lower(name)] = value;
    // next() records the request before any delay or hold, so waitForRequests() sees a request
    // whose answer is still held.
    ScriptedAnswer answer = next(pattern, recorded);
    awaitRelease(answer);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.dropConnection) {
      // Promise a body, send none of it, and give up: the peer sees the
      // connection close in the middle of the answer.
      res.set_content_provider(answer.body.size() + 64, answer.contentType,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (answer.trickle.count() > 0) {
      // httplib calls the provider again with the offset moved past what was written; each call
      // pauses, then writes at most two bytes, e.g. a 5-byte body with a 10 ms trickle goes out as
      // 2, 2 and 1 bytes after about 30 ms.
      res.set_content_provider(answer.body.size(), answer.contentType,
                               [body = answer.body, pause = answer.trickle](
                                   std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(pause);
                                 return sink.write(body.data() + offset,
                                                   std::min<std::size_t>(2, body.size() - offset));
                               });
      return;
    }
    if (answer.onSend) {
      // The mutable flag makes onSend run on the provider's first call only, even when httplib
      // calls it again for the rest of the body.
      res.set_content_provider(
          answer.body.size(), answer.contentType,
          [body = answer.body, onSend = answer.onSend, sent = false](
              std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              onSend();
            }
            return sink.write(body.data() + offset, body.size() - offset);
          });
      return;
    }
    res.set_content(answer.body, answer.contentType);
  };
  // Every method other than "GET" is registered as POST.
  if (method == "GET") {
    server_->Get(pattern, handler);
  } else {
    server_->Post(pattern, handler);
  }
}

void LoopbackServer::start() {
  // Binds a free port on loopback only; port() and origin() report it from here on.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens; wait for the accept loop so that stop() reaches it.
  while (!server_->is_running()) std::this_thread::yield();
}

// stopping_ cuts any delay short and released_ lets held answers go before the accept loop stops,
// so no worker stays blocked in awaitRelease.
void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    released_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// The key must be the pattern given to route(); answers queued under any other string are never
// served.
void LoopbackServer::enqueue(const std::string& pattern, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  queues_[pattern].push_back(std::move(answer));
}

// The fallback is copied out under the lock and called after it is released, so a slow or blocking
// fallback does not hold up other requests, and a fallback may call back into the server.
ScriptedAnswer LoopbackServer::next(const std::string& pattern, const RecordedRequest& request) {
  Fallback fallback;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto& queue = queues_[pattern];
    if (!queue.empty()) {
      ScriptedAnswer answer = std::move(queue.front());
      queue.pop_front();
      changed_.notify_all();
      return answer;
    }
    fallback = fallbacks_[pattern];
  }
  changed_.notify_all();
  if (fallback) return fallback(request);
  return ScriptedAnswer{500, {}, R"({"error":{"message":"no scripted answer"}})"};
}

// The delay ends early only when stop() sets stopping_; released_ is never set back, so after one
// release() later held answers pass at once.
void LoopbackServer::awaitRelease(const ScriptedAnswer& answer) {
  std::unique_lock lock(mutex_);
  if (answer.delay.count() > 0) {
    changed_.wait_for(lock, answer.delay, [&] { return stopping_; });
  }
  if (answer.holdUntilReleased) changed_.wait(lock, [&] { return released_; });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Matches the exact recorded path, not a route's pattern.
std::vector<RecordedRequest> LoopbackServer::requestsTo(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Counts requests to every route together; returns false when the timeout passes first.
bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

}  // namespace quorvo::fakes
