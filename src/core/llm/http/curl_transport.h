#pragma once

#include <memory>

#include "core/llm/http/http_transport.h"

namespace quorvo::llm {

// HttpTransport over libcurl. A cancelled token wakes the transfer loop at once
// and aborts the transfer; a deadline is noticed within a few tens of ms.
class CurlHttpTransport : public HttpTransport {
 public:
  HttpResponse send(const HttpRequest& request, const CancellationTokenPtr& token) override;
};

std::shared_ptr<HttpTransport> makeCurlHttpTransport();

}  // namespace quorvo::llm
