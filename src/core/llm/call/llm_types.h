#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::llm {

// Tokens and time of one successful model call. Only the successful attempt's
// tokens count; the duration spans every attempt.
struct LlmUsage {
  long long inputTokens = 0;
  long long outputTokens = 0;
  long long totalTokens = 0;
  double durationMs = 0;
  std::optional<double> costUsd;
};

enum class LlmErrorKind { RateLimit, AuthError, ServerError, Network, Unknown };
std::string_view llmErrorKindName(LlmErrorKind kind);

// A transport failure after the client's retries. HTTP 402 stays `Unknown` with
// status 402: the callers read it as "no credits left".
struct LlmCallError {
  LlmErrorKind kind = LlmErrorKind::Unknown;
  std::optional<int> statusCode;
  std::string message;
};

inline constexpr const char* kStructuredOutputUserMessage =
    "Could not process the request. Please try again.";

struct LlmValidationError {
  enum class Kind { SizeExceeded, StructuredOutputFailed };
  Kind kind = Kind::StructuredOutputFailed;
  // size_exceeded: input length in UTF-16 code units and the mode's limit.
  std::size_t actual = 0;
  std::size_t limit = 0;
  // structured_output_failed
  std::string userMessage = kStructuredOutputUserMessage;
  std::string code = "invalid_model_output";
  std::optional<std::string> fieldPath;
  std::string operationId;
  std::string requestId;
  int retryOrdinal = 1;

  static LlmValidationError sizeExceeded(std::size_t actual, std::size_t limit);
};

// A validated answer with the shape's defaults filled in.
struct LlmCallSuccess {
  nlohmann::json output;
  LlmUsage usage;
};

using LlmCallOutcome = std::variant<LlmCallSuccess, LlmCallError, LlmValidationError>;

// One step of an issue's path inside the answer: a member name or an index.
using IssuePathSegment = std::variant<std::string, std::size_t>;

struct ValidationIssue {
  std::vector<IssuePathSegment> path;
  std::string message;
};

// What a response shape's validator answers for a parsed answer.
struct ValidationResult {
  bool ok = false;
  nlohmann::json value;                 // the answer with defaults and fall-backs applied
  std::vector<ValidationIssue> issues;  // why it failed, when it did

  static ValidationResult success(nlohmann::json value) { return {true, std::move(value), {}}; }
  static ValidationResult failure(std::vector<ValidationIssue> issues) {
    return {false, nullptr, std::move(issues)};
  }
};

using AnswerValidator = std::function<ValidationResult(const nlohmann::json& parsed)>;

struct SchemaFailure {
  enum class Kind { MalformedJson, SchemaMismatch, UnknownValidationFailure };
  Kind validationKind = Kind::UnknownValidationFailure;
  std::optional<std::string> fieldPath;
};

// What the operations built on the call answer their callers.
enum class LlmOperationStatus { Ok, Rejected, ValidationError, LlmError };

template <class T>
struct LlmOperationResult {
  LlmOperationStatus status = LlmOperationStatus::LlmError;
  std::optional<T> data;
  std::optional<LlmUsage> usage;
  std::string reason;  // rejected: the input gate's reason ("empty", "too-short", ...)
  std::optional<LlmValidationError> validationError;
  std::optional<LlmCallError> callError;

  static LlmOperationResult ok(T value, LlmUsage usage) {
    LlmOperationResult result;
    result.status = LlmOperationStatus::Ok;
    result.data = std::move(value);
    result.usage = std::move(usage);
    return result;
  }
  static LlmOperationResult rejected(std::string reason) {
    LlmOperationResult result;
    result.status = LlmOperationStatus::Rejected;
    result.reason = std::move(reason);
    return result;
  }
  static LlmOperationResult validation(LlmValidationError error) {
    LlmOperationResult result;
    result.status = LlmOperationStatus::ValidationError;
    result.validationError = std::move(error);
    return result;
  }
  static LlmOperationResult llmError(LlmCallError error) {
    LlmOperationResult result;
    result.status = LlmOperationStatus::LlmError;
    result.callError = std::move(error);
    return result;
  }
  // The failure outcomes map unchanged; a success goes through `convert`.
  template <class Convert>
  static LlmOperationResult fromOutcome(const LlmCallOutcome& outcome, Convert&& convert) {
    if (auto* success = std::get_if<LlmCallSuccess>(&outcome)) {
      return ok(convert(success->output), success->usage);
    }
    if (auto* error = std::get_if<LlmCallError>(&outcome)) return llmError(*error);
    return validation(std::get<LlmValidationError>(outcome));
  }
};

std::string_view llmOperationStatusName(LlmOperationStatus status);

// JSON forms with the member names the views and records use.
nlohmann::json toJson(const LlmUsage& usage);
nlohmann::json toJson(const LlmCallError& error);
nlohmann::json toJson(const LlmValidationError& error);

}  // namespace quorvo::llm
