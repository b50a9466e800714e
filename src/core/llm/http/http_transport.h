#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/app/cancellation.h"

namespace quorvo::llm {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  // Header names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
};

// The request never produced an answer: refused, reset or dropped connection,
// name resolution, TLS. Carries the transport's own message.
class HttpConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends one HTTP request. Throws HttpConnectionError when no answer arrived and
// OperationAborted (with the token's reason) as soon as the token is cancelled
// or passes its deadline, whatever the transfer is doing at that moment.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpResponse send(const HttpRequest& request, const CancellationTokenPtr& token) = 0;
};

}  // namespace quorvo::llm
