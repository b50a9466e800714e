#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/model_client.h"
#include "core/llm/call/timing.h"
#include "core/llm/diag/diag_record.h"
#include "core/llm/http/http_transport.h"
#include "core/llm/llm_mode.h"

namespace quorvo::llm {

// The input gate's size check: the size error when `text` is longer than the
// mode's limit, else nothing.
using InputSizeCheck =
    std::function<std::optional<LlmValidationError>(std::string_view text, LlmMode mode)>;

struct LlmCallRequest {
  ModelHandle model;
  LlmMode mode = LlmMode::Check;
  std::string systemPrompt;
  std::string userPrompt;
  // The response shape rendered as a JSON schema (sent with its members in this order), and its
  // validator.
  nlohmann::ordered_json schema;
  AnswerValidator validate;
  std::optional<std::string> rawInput;
  CancellationTokenPtr abortSignal;
  std::optional<int> maxRetries;
  std::optional<int> maxOutputTokens;
  std::optional<double> frequencyPenalty;
  std::vector<ChatMessage> history;
  std::optional<DiagnosticContext> diagnosticContext;
};

// What a call needs from outside; an unset member takes its production default
// (libcurl, the system clocks, random UUIDs, the input gate's size check).
struct LlmCallEnvironment {
  std::shared_ptr<HttpTransport> http;
  std::shared_ptr<Timing> timing;
  InputSizeCheck checkInputSize;
  std::function<std::string()> newUuid;
  ModelCallLimits limits;
};

// Fills the unset members with the production ones.
LlmCallEnvironment withDefaults(LlmCallEnvironment environment);

// Sends one structured request, validates the answer, repairs once, classifies
// failures and writes the diagnostic records. Throws OperationAborted when the
// request's token fires; model and transport failures are answered, never thrown.
LlmCallOutcome runStructuredLlmCall(const LlmCallRequest& request,
                                    const LlmCallEnvironment& environment);

}  // namespace quorvo::llm
