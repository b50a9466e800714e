/*
 * Gives the wire names of error kinds and operation statuses, and the JSON forms of usage, call
 * errors and validation errors. Optional members (cost, status code, field path) are written only
 * when set.
 */
#include "core/llm/call/llm_types.h"

namespace quorvo::llm {

std::string_view llmErrorKindName(LlmErrorKind kind) {
  switch (kind) {
    case LlmErrorKind::RateLimit:
      return "rate_limit";
    case LlmErrorKind::AuthError:
      return "auth_error";
    case LlmErrorKind::ServerError:
      return "server_error";
    case LlmErrorKind::Network:
      return "network";
    case LlmErrorKind::Unknown:
      return "unknown";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to the enum, since
  // the switch has no default.
  return "unknown";
}

std::string_view llmOperationStatusName(LlmOperationStatus status) {
  switch (status) {
    case LlmOperationStatus::Ok:
      return "ok";
    case LlmOperationStatus::Rejected:
      return "rejected";
    case LlmOperationStatus::ValidationError:
      return "validation_error";
    case LlmOperationStatus::LlmError:
      return "llm_error";
  }
  // Same fallback for out-of-range values, which report as a call error.
  return "llm_error";
}

LlmValidationError LlmValidationError::sizeExceeded(std::size_t actual, std::size_t limit) {
  LlmValidationError error;
  error.kind = Kind::SizeExceeded;
  error.actual = actual;
  error.limit = limit;
  return error;
}

// Token counts are always written, even when zero.
nlohmann::json toJson(const LlmUsage& usage) {
  nlohmann::json out = {{"inputTokens", usage.inputTokens},
                        {"outputTokens", usage.outputTokens},
                        {"totalTokens", usage.totalTokens},
                        {"durationMs", usage.durationMs}};
  if (usage.costUsd) out["costUsd"] = *usage.costUsd;
  return out;
}

nlohmann::json toJson(const LlmCallError& error) {
  nlohmann::json out = {{"kind", llmErrorKindName(error.kind)}, {"message", error.message}};
  if (error.statusCode) out["statusCode"] = *error.statusCode;
  return out;
}

nlohmann::json toJson(const LlmValidationError& error) {
  if (error.kind == LlmValidationError::Kind::SizeExceeded) {
    // This form carries only the two sizes: sizeExceeded(12000, 10000) gives
    // {"kind":"size_exceeded","actual":12000,"limit":10000}, and the structured-output members are
    // left out.
    return {{"kind", "size_exceeded"}, {"actual", error.actual}, {"limit", error.limit}};
  }
  // The structured-output form nests its identifiers under "diagnostic", apart from the
  // user-facing message.
  nlohmann::json diagnostic = {{"code", error.code},
                               {"operationId", error.operationId},
                               {"requestId", error.requestId},
                               {"retryOrdinal", error.retryOrdinal}};
  if (error.fieldPath) diagnostic["fieldPath"] = *error.fieldPath;
  return {{"kind", "structured_output_failed"},
          {"userMessage", error.userMessage},
          {"diagnostic", diagnostic}};
}

}  // namespace quorvo::llm
