/*
 * Stands in for a chat-completion service. The constructor registers one POST handler on kRoute
 * and starts the server. Each request gets the answer last given to setDefaultAnswer(), or a 500
 * error body when none was set. completion() and status() build answers for tests.
 */
#include "fakes/chat_service_fake.h"

namespace quorvo::fakes {

ChatServiceFake::ChatServiceFake() {
  // The handler reads defaultAnswer_ under mutex_ and returns a copy, so a test may swap the
  // answer while requests arrive.
  server_.route("POST", kRoute, [this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    if (defaultAnswer_) return *defaultAnswer_;
    return ScriptedAnswer{500, {}, R"({"error":{"message":"no scripted answer"}})"};
  });
  server_.start();
}

void ChatServiceFake::setDefaultAnswer(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  defaultAnswer_ = std::move(answer);
}

std::vector<nlohmann::json> ChatServiceFake::requestBodies() const {
  std::vector<nlohmann::json> bodies;
  for (const auto& request : server_.requests()) {
    // Bodies that are not JSON become discarded values instead of throwing, keeping one entry per
    // recorded request, in order.
    bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
  }
  return bodies;
}

ScriptedAnswer ChatServiceFake::completion(const std::string& content,
                                           const std::string& finishReason, nlohmann::json usage) {
  nlohmann::json body = {
      {"id", "gen-1"},
      {"object", "chat.completion"},
      {"model", "test/model"},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", content}}},
         {"finish_reason", finishReason}}}},
  };
  if (!usage.is_null()) body["usage"] = usage;
  ScriptedAnswer answer;
  answer.body = body.dump();
  return answer;
}

ScriptedAnswer ChatServiceFake::status(int code,
                                       std::vector<std::pair<std::string, std::string>> headers) {
  ScriptedAnswer answer;
  answer.status = code;
  answer.headers = std::move(headers);
  answer.body =
      nlohmann::json{{"error", {{"message", "HTTP " + std::to_string(code)}, {"code", code}}}}
          .dump();
  return answer;
}

}  // namespace quorvo::fakes
