/*
 * Fakes the hosted proxy on a LoopbackServer: the constructor routes chat, balance, checkout and
 * feedback, each to a fallback that checks the bearer token before anything else, and starts the
 * server once every route is in. The fallbacks read credits_ and checkoutUrl_ under mutex_, which
 * the setters also take. LoopbackServer serves queued answers before fallbacks, so an enqueued
 * answer skips the token check. A chat call never lowers credits_; only setCredits changes them.
 */
#include "fakes/proxy_fake.h"

#include <nlohmann/json.hpp>

#include "fakes/chat_service_fake.h"

namespace quorvo::fakes {

namespace {

ScriptedAnswer jsonAnswer(int status, const nlohmann::json& body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = body.dump();
  return answer;
}

ScriptedAnswer unauthorized() {
  return jsonAnswer(401, {{"error", "unauthorized"}});
}

}  // namespace

ProxyFake::ProxyFake(std::string accessToken) : accessToken_(std::move(accessToken)) {
  server_.route("POST", kChat, [this](const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    std::lock_guard lock(mutex_);
    // Only a balance of zero or less refuses; e.g. after setCredits(0.5) chat still answers.
    if (credits_ <= 0) {
      return jsonAnswer(402, {{"error", {{"message", "Insufficient credits"}, {"code", 402}}}});
    }
    return ChatServiceFake::completion(R"({"ok":true})");
  });
  server_.route("GET", kBalance, [this](const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    std::lock_guard lock(mutex_);
    return jsonAnswer(200, {{"credits", credits_}});
  });
  server_.route("POST", kCheckout, [this](const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    std::lock_guard lock(mutex_);
    return jsonAnswer(200, {{"url", checkoutUrl_}});
  });
  server_.route("POST", kFeedback, [this](const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    // Counts body bytes; a body of exactly kFeedbackLimit passes.
    if (request.body.size() > kFeedbackLimit) return jsonAnswer(413, {{"error", "too large"}});
    return jsonAnswer(200, {{"ok", true}});
  });
  // Started last, as route() requires. server_ is declared after mutex_, so it is destroyed first,
  // and its destructor stops the server before the fallbacks' mutex goes away.
  server_.start();
}

void ProxyFake::setCredits(double credits) {
  std::lock_guard lock(mutex_);
  credits_ = credits;
}

void ProxyFake::setCheckoutUrl(std::string url) {
  std::lock_guard lock(mutex_);
  checkoutUrl_ = std::move(url);
}

bool ProxyFake::authorized(const RecordedRequest& request) const {
  auto it = request.headers.find("authorization");
  // An exact, case-sensitive comparison: a missing header, another scheme or another token gives
  // 401.
  return it != request.headers.end() && it->second == "Bearer " + accessToken_;
}

}  // namespace quorvo::fakes
