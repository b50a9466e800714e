#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "fakes/loopback_server.h"

namespace quorvo::fakes {

// The hosted proxy: chat completions paid from the account's credits (402 when
// none are left), the balance, checkout and feedback, each behind the session's
// bearer token (401 without it). Scripted answers, when queued, go first.
class ProxyFake {
 public:
  static constexpr const char* kChat = "/v1/chat/completions";
  static constexpr const char* kBalance = "/v1/balance";
  static constexpr const char* kCheckout = "/v1/checkout";
  static constexpr const char* kFeedback = "/v1/feedback";
  // Larger feedback bodies are refused with 413.
  static constexpr std::size_t kFeedbackLimit = 256 * 1024;

  explicit ProxyFake(std::string accessToken = "session-token");

  std::string origin() const { return server_.origin(); }
  const std::string& accessToken() const { return accessToken_; }

  void setCredits(double credits);
  void setCheckoutUrl(std::string url);
  void enqueue(const std::string& route, ScriptedAnswer answer) {
    server_.enqueue(route, std::move(answer));
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requestsTo(const std::string& route) const {
    return server_.requestsTo(route);
  }
  bool waitForRequests(std::size_t count) const { return server_.waitForRequests(count); }
  void release() { server_.release(); }

 private:
  bool authorized(const RecordedRequest& request) const;

  std::string accessToken_;
  mutable std::mutex mutex_;
  double credits_ = 10;
  std::string checkoutUrl_ = "https://pay.example.test/session/1";
  LoopbackServer server_;
};

}  // namespace quorvo::fakes
