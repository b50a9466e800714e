#pragma once

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/llm/call/llm_types.h"

namespace quorvo::llm {

// Failures raised inside the model client. runStructuredLlmCall turns all of
// them into outcomes; only aborts leave it.

class ModelHttpError : public std::runtime_error {
 public:
  ModelHttpError(std::optional<int> status, const std::string& message,
                 std::map<std::string, std::string> headers, bool retryable)
      : std::runtime_error(message),
        statusCode(status),
        responseHeaders(std::move(headers)),
        isRetryable(retryable) {}
  std::optional<int> statusCode;
  std::map<std::string, std::string> responseHeaders;
  bool isRetryable;
};

class MissingApiKeyError : public std::runtime_error {
 public:
  MissingApiKeyError() : std::runtime_error("API key is missing") {}
};

// The answer text is no JSON (parse failure) or does not match the shape (issues).
class StructuredOutputError : public std::runtime_error {
 public:
  static StructuredOutputError parseFailure(std::string detail) {
    StructuredOutputError error("No object generated: could not parse the response.");
    error.jsonParseFailure = std::move(detail);
    return error;
  }
  static StructuredOutputError mismatch(std::vector<ValidationIssue> issues) {
    StructuredOutputError error("No object generated: response did not match schema.");
    error.issues = std::move(issues);
    return error;
  }
  std::optional<std::string> jsonParseFailure;
  std::vector<ValidationIssue> issues;

 private:
  using std::runtime_error::runtime_error;
};

class TransportRetryError : public std::runtime_error {
 public:
  enum class Reason { MaxRetriesExceeded, ErrorNotRetryable };
  TransportRetryError(Reason why, std::vector<std::exception_ptr> attempts)
      : std::runtime_error(why == Reason::MaxRetriesExceeded
                               ? "Failed after " + std::to_string(attempts.size()) + " attempts"
                               : "Failed after " + std::to_string(attempts.size()) +
                                     " attempts with non-retryable error"),
        reason(why),
        errors(std::move(attempts)) {}
  Reason reason;
  std::vector<std::exception_ptr> errors;
  std::exception_ptr lastError() const { return errors.empty() ? nullptr : errors.back(); }
};

// The answer held nothing to read (tool calls, or a cut-off answer with no text).
class NoOutputError : public std::runtime_error {
 public:
  NoOutputError() : std::runtime_error("No output generated.") {}
};

}  // namespace quorvo::llm
