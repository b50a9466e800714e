#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/llm/access/proxy_errors.h"
#include "core/llm/access/session_provider.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::llm {

// The session's access token at the moment of the call. NoSessionError when
// there is none; a failure to read the session is logged and rethrown.
std::string getSessionAccessToken(SessionProvider& session);

// The hosted proxy's own calls: balance, checkout and feedback, each under the
// session's bearer token.
class ProxyClient {
 public:
  static constexpr std::chrono::milliseconds kCheckoutTimeout{30'000};

  ProxyClient(std::shared_ptr<HttpTransport> http, std::shared_ptr<SessionProvider> session,
              std::string proxyOrigin,
              std::chrono::milliseconds checkoutTimeout = kCheckoutTimeout);

  // GET /v1/balance: the account's credits.
  double fetchBalance(const CancellationTokenPtr& token);
  // POST /v1/checkout: the payment page's address. Gives up after the checkout
  // time-out with "Checkout request timed out".
  std::string createCheckout(const CancellationTokenPtr& token = nullptr);
  // POST /v1/feedback with the payload's JSON text; the answer's body is not read.
  void sendFeedback(const nlohmann::json& payload, const CancellationTokenPtr& token);

 private:
  HttpResponse call(const std::string& method, const std::string& path, const std::string& body,
                    const CancellationTokenPtr& token);

  std::shared_ptr<HttpTransport> http_;
  std::shared_ptr<SessionProvider> session_;
  std::string origin_;
  std::chrono::milliseconds checkoutTimeout_;
};

}  // namespace quorvo::llm
