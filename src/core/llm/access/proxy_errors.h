#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quorvo::llm {

// The named errors of the proxy calls: a fixed message and a name equal to the class name.
class NoSessionError : public std::runtime_error {
 public:
  NoSessionError() : std::runtime_error("no active session") {}
  static constexpr const char* name = "NoSessionError";
};

class FeedbackTooLargeError : public std::runtime_error {
 public:
  FeedbackTooLargeError() : std::runtime_error("feedback payload too large") {}
  static constexpr const char* name = "FeedbackTooLargeError";
};

class FeedbackRateLimitedError : public std::runtime_error {
 public:
  FeedbackRateLimitedError() : std::runtime_error("feedback rate limited") {}
  static constexpr const char* name = "FeedbackRateLimitedError";
};

// Any other status: "balance HTTP 500", "checkout HTTP 502", "feedback HTTP 500".
class ProxyHttpError : public std::runtime_error {
 public:
  ProxyHttpError(const std::string& call, long status)
      : std::runtime_error(call + " HTTP " + std::to_string(status)), statusCode(status) {}
  long statusCode;
};

bool isNoSessionError(const std::exception_ptr& error);

}  // namespace quorvo::llm
