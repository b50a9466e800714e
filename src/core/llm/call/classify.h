#pragma once

#include <exception>
#include <string>

#include "core/llm/call/llm_errors.h"
#include "core/llm/call/llm_types.h"

namespace quorvo::llm {

// The error class of a failed call, told apart by HTTP status where there is one.
LlmCallError classifyLlmError(const std::exception_ptr& error);

// What a structured-output failure says about the answer: malformed JSON, or the
// first issue whose path is one of the diagnostic field paths.
SchemaFailure inspectSchemaFailure(const StructuredOutputError& error);

// The text appended to the system prompt of the repair attempt.
std::string repairInstruction(const SchemaFailure& failure);

// "errors.fixed" for ["errors", 0, "fixed"]: names kept, indices dropped.
std::string joinIssuePath(const std::vector<IssuePathSegment>& path);

}  // namespace quorvo::llm
