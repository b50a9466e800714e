#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.h"

namespace quorvo::fakes {

// The chat-completions service: POST {base}/chat/completions answers from a
// scripted queue. The base path is "/api/v1", as on the real service.
class ChatServiceFake {
 public:
  static constexpr const char* kRoute = "/api/v1/chat/completions";

  ChatServiceFake();

  std::string baseUrl() const { return server_.origin() + "/api/v1"; }
  void enqueue(ScriptedAnswer answer) { server_.enqueue(kRoute, std::move(answer)); }
  // What the service answers once the queue is empty (else 500).
  void setDefaultAnswer(ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<nlohmann::json> requestBodies() const;
  bool waitForRequests(std::size_t count) const { return server_.waitForRequests(count); }
  void release() { server_.release(); }

  // An OK completion whose message content is `content`.
  static ScriptedAnswer completion(const std::string& content,
                                   const std::string& finishReason = "stop",
                                   nlohmann::json usage = {{"prompt_tokens", 100},
                                                           {"completion_tokens", 20},
                                                           {"total_tokens", 120}});
  static ScriptedAnswer status(int code,
                               std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  std::mutex mutex_;
  std::optional<ScriptedAnswer> defaultAnswer_;
  LoopbackServer server_;
};

}  // namespace quorvo::fakes
