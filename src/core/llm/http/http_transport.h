#pragma once

#include <chrono>
#include <cstddef>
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
  // Limits of this one transfer; zero leaves each one off. A transfer that
  // passes a time limit ends as HttpConnectionError: no answer came in time.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds totalTimeout{0};
  // Longest time without a byte moving either way (the request's body going
  // out counts as much as the answer coming in), from the request on.
  std::chrono::milliseconds stallTimeout{0};
  // The most body bytes the caller will take (after any content decoding); 0 takes
  // any size. A longer answer ends the transfer with HttpResponseTooLarge.
  std::size_t maxResponseBytes = 0;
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

// A time limit of the request ran out (the whole transfer, or the longest
// silence): the request may or may not have reached the server.
class HttpTimeout : public HttpConnectionError {
 public:
  using HttpConnectionError::HttpConnectionError;
};

// The answer's body outgrew the request's maxResponseBytes: the transfer was
// stopped there. Carries the answer's status and headers as far as they came.
class HttpResponseTooLarge : public std::runtime_error {
 public:
  HttpResponseTooLarge(long answerStatus, std::map<std::string, std::string> answerHeaders,
                       std::size_t bodyLimit)
      : std::runtime_error("response larger than " + std::to_string(bodyLimit) + " bytes"),
        status(answerStatus),
        headers(std::move(answerHeaders)),
        limit(bodyLimit) {}
  long status;
  std::map<std::string, std::string> headers;
  std::size_t limit;
};

// Sends one HTTP request. Throws HttpConnectionError when no answer arrived,
// HttpResponseTooLarge past the request's body limit, and OperationAborted (with
// the token's reason) as soon as the token is cancelled or passes its deadline,
// whatever the transfer is doing at that moment.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpResponse send(const HttpRequest& request, const CancellationTokenPtr& token) = 0;
};

}  // namespace quorvo::llm
