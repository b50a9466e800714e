/*
 * Calls the hosted proxy's balance, checkout and feedback endpoints. call() builds each request
 * with a bearer token read fresh from the session, so a sign-out between calls raises
 * NoSessionError before anything is sent. Each endpoint checks its own status and body, and it
 * turns failures into distinct exception types that callers can tell apart, for example with
 * isNoSessionError.
 */
#include "core/llm/access/proxy_client.h"

#include "core/app/json_limits.h"
#include "core/llm/call/llm_log.h"

namespace quorvo::llm {

namespace {

constexpr std::string_view kScope = "proxy";

bool isOk(long status) {
  // Only 2xx counts as success; redirects and everything else are failures.
  return status >= 200 && status <= 299;
}

}  // namespace

bool isNoSessionError(const std::exception_ptr& error) {
  // A null pointer answers false. Rethrowing tests the type, and any other exception answers
  // false.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const NoSessionError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string getSessionAccessToken(SessionProvider& session) {
  std::optional<std::string> token;
  try {
    token = session.accessToken();
  } catch (const std::exception& error) {
    scopedLog(logs::Level::Debug, kScope, "getSession failed", {{"error", error.what()}});
    // A failure to read the session is logged at debug level and rethrown unchanged. Only a
    // missing or empty token becomes NoSessionError.
    throw;
  }
  if (!token || token->empty()) throw NoSessionError();
  return *token;
}

ProxyClient::ProxyClient(std::shared_ptr<HttpTransport> http,
                         std::shared_ptr<SessionProvider> session, std::string proxyOrigin,
                         std::chrono::milliseconds checkoutTimeout)
    : http_(std::move(http)),
      session_(std::move(session)),
      origin_(std::move(proxyOrigin)),
      checkoutTimeout_(checkoutTimeout) {}

HttpResponse ProxyClient::call(const std::string& method, const std::string& path,
                               const std::string& body, const CancellationTokenPtr& token) {
  HttpRequest request;
  request.method = method;
  request.url = origin_ + path;
  // The token is read on every call and never cached in the client.
  request.headers = {{"Authorization", "Bearer " + getSessionAccessToken(*session_)}};
  // Only POST gets a content type; GET is sent with an empty body.
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  return http_->send(request, token);
}

double ProxyClient::fetchBalance(const CancellationTokenPtr& token) {
  HttpResponse response = call("GET", "/v1/balance", "", token);
  if (!isOk(response.status)) {
    scopedLog(logs::Level::Warn, kScope, "balance request failed", {{"status", response.status}});
    throw ProxyHttpError("balance", response.status);
  }
  // The body is parsed with its nesting depth bounded by kMaxAnswerDepth.
  auto body = parseBoundedJson(response.body, kMaxAnswerDepth);
  if (!body.is_object() || !body.contains("credits") || !body["credits"].is_number()) {
    // A balance that cannot be read is a failure, not a balance of nothing.
    throw std::runtime_error("balance response without credits");
  }
  // Any JSON number is accepted, whether integer or negative, and read as a double.
  return body["credits"].get<double>();
}

std::string ProxyClient::createCheckout(const CancellationTokenPtr& token) {
  // A checkout that hangs would keep the buy button busy for good: give it a deadline.
  auto own = CancellationToken::create();
  own->setDeadline(CancellationToken::Clock::now() + checkoutTimeout_);
  if (token) {
    // Both tokens are held weakly, so the callback keeps neither alive. The caller's cancel reason
    // is forwarded, or kReasonCancelled when the caller's token is gone.
    token->onCancel([child = std::weak_ptr<CancellationToken>(own),
                     parent = std::weak_ptr<CancellationToken>(token)] {
      auto linked = child.lock();
      auto source = parent.lock();
      if (linked)
        linked->cancel(source ? source->reason().value_or(kReasonCancelled)
                              : std::string(kReasonCancelled));
    });
  }
  HttpResponse response;
  try {
    response = call("POST", "/v1/checkout", "{}", own);
  } catch (const OperationAborted& aborted) {
    // Only the checkout's own time-out becomes the "timed out" text. A caller's cancellation, even
    // one that forwarded a time-out reason, is rethrown as OperationAborted.
    const bool callerCancelled = token && token->cancelled();
    if (!callerCancelled && aborted.reason() == kReasonTimeout) {
      throw std::runtime_error("Checkout request timed out");
    }
    throw;
  }
  if (!isOk(response.status)) {
    scopedLog(logs::Level::Warn, kScope, "checkout request failed", {{"status", response.status}});
    throw ProxyHttpError("checkout", response.status);
  }
  auto body = parseBoundedJson(response.body, kMaxAnswerDepth);
  // An empty address counts the same as a missing one.
  if (!body.is_object() || !body.contains("url") || !body["url"].is_string() ||
      body["url"].get<std::string>().empty()) {
    throw std::runtime_error("checkout response without url");
  }
  return body["url"].get<std::string>();
}

void ProxyClient::sendFeedback(const nlohmann::json& payload, const CancellationTokenPtr& token) {
  // The payload is dumped compactly, with invalid UTF-8 in strings replaced instead of throwing.
  HttpResponse response =
      call("POST", "/v1/feedback",
           payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), token);
  if (isOk(response.status)) return;
  switch (response.status) {
    case 413:
      throw FeedbackTooLargeError();
    case 429:
      throw FeedbackRateLimitedError();
    // 401 and 403 are raised as NoSessionError, so callers treat them as signed out.
    case 401:
    case 403:
      throw NoSessionError();
    default:
      // Only statuses without a mapped error are logged.
      scopedLog(logs::Level::Warn, kScope, "feedback request failed",
                {{"status", response.status}});
      throw ProxyHttpError("feedback", response.status);
  }
}

}  // namespace quorvo::llm
