#pragma once

// The two model operations of the correction side: the proofreading check behind the correct
// hotkey, and the chat answer behind the Ask view and the look-up hotkey. Both screen the input,
// make one structured call and clean or check the answer; storing, showing and notifying are
// left to their callers.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/model_client.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/diag/diag_record.h"
#include "core/llm/text/prompts/correction_prompts.h"
#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::llm {

// The learner's languages as the prompts need them (codes as stored, e.g. "pt-PT").
struct LlmProfile {
  std::string langCode;         // the language being learned
  std::string level;            // e.g. "B1"; empty when unknown
  std::string explanationLang;  // the language explanations are written in
};

struct CheckTextRequest {
  std::string text;
  ModelHandle model;
  LlmProfile profile;
  CancellationTokenPtr abortSignal;
  std::optional<DiagnosticContext> diagnosticContext;
};

// Rejected with the gate's reason, a call or validation error as the call reports it, or the
// cleaned correction with the call's usage. Throws OperationAborted when the signal fires.
LlmOperationResult<text::CheckResult> checkText(const CheckTextRequest& request,
                                                const LlmCallEnvironment& environment = {});

using text::ChatTurn;  // {question, operation, answer}

struct AskQuestionRequest {
  std::string question;
  std::string operation = "ask";  // "ask", "translate", "check" or "lookup"
  ModelHandle model;
  LlmProfile profile;
  CancellationTokenPtr abortSignal;
  std::vector<ChatTurn> history;  // oldest first; only the last three are sent
};

// The data is the AskResult as validated (ask, translate, check), or for a look-up the
// LookupResult without `operation` and `selection` and with only the kept practice candidates.
// Throws OperationAborted when the signal fires.
LlmOperationResult<nlohmann::json> askQuestion(const AskQuestionRequest& request,
                                               const LlmCallEnvironment& environment = {});

// True when the two texts differ only in a final run of periods (with whitespace after it).
bool isTrailingPeriodOnlyChange(std::string_view original, std::string_view fixed);

}  // namespace quorvo::llm
