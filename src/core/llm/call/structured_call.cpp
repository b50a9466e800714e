/*
 * Runs one structured model call from the input check to a classified outcome.
 * runStructuredLlmCall fills in the environment's defaults and rejects oversize input. It then
 * makes at most two attempts: each builds the chat body, sends it through
 * sendChatCompletionWithRetries and passes the answer with the request's validator to
 * readStructuredAnswer. A schema failure on the first attempt adds a repair instruction to the
 * system prompt and tries once more. Every step writes its records through one DiagTrail; model
 * and transport failures come back as outcome values, and only an abort or a missing validator is
 * thrown.
 */
#include "core/llm/call/structured_call.h"

#include <stdexcept>

#include "core/llm/call/classify.h"
#include "core/llm/call/llm_errors.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/call/uuid.h"
#include "core/llm/http/curl_transport.h"
#include "core/llm/text/input_gate.h"

namespace quorvo::llm {

namespace {

using OJson = nlohmann::ordered_json;

constexpr int kDefaultMaxRetries = 2;
constexpr std::string_view kScope = "llm";

// Maps an error kind to its errorCategory value. Each string returned is one the diagnostic
// sanitiser allows; a value outside that set would be dropped from the record.
std::string_view categoryOf(LlmErrorKind kind) {
  switch (kind) {
    case LlmErrorKind::AuthError:
      return "auth";
    case LlmErrorKind::RateLimit:
      return "rate_limit";
    case LlmErrorKind::ServerError:
      return "server";
    case LlmErrorKind::Network:
      return "network";
    case LlmErrorKind::Unknown:
      return "unknown";
  }
  // Reached only for a value outside the named enumerators, such as one made by a cast.
  return "unknown";
}

// Writes the records of one call: every record is {version, operationId, path,
// phase "model_call"} overlaid with its own members.
class DiagTrail {
 public:
  DiagTrail(std::string operationId, std::string path)
      : operationId_(std::move(operationId)), path_(std::move(path)) {}

  const std::string& operationId() const { return operationId_; }

  // Members of `fields` overwrite the base members, so a start record's {"phase": "prepare"}
  // replaces "model_call". The finished record still goes through formatDiagLine's sanitiser
  // before it is logged.
  void write(std::string_view kind, OJson fields) const noexcept {
    try {
      OJson record = OJson::object();
      record["version"] = 1;
      record["kind"] = kind;
      record["operationId"] = operationId_;
      record["path"] = path_;
      record["phase"] = "model_call";
      for (auto& [key, value] : fields.items()) record[key] = value;
      scopedLog(logs::Level::Info, kScope, formatDiagLine(record));
    } catch (...) {
      // Records never change the call's result.
    }
  }

 private:
  std::string operationId_;
  std::string path_;
};

// Reads token counts from the answer's usage object. A missing or non-numeric count counts as 0,
// and costUsd stays unset unless cost is a number. Example: prompt_tokens 120 with no
// completion_tokens gives 120 in, 0 out and 120 total.
LlmUsage usageOf(const nlohmann::json& raw, double durationMs) {
  LlmUsage usage;
  usage.durationMs = durationMs;
  if (raw.is_object()) {
    auto count = [&](const char* name) -> long long {
      auto it = raw.find(name);
      return it != raw.end() && it->is_number() ? it->get<long long>() : 0;
    };
    usage.inputTokens = count("prompt_tokens");
    usage.outputTokens = count("completion_tokens");
    if (auto cost = raw.find("cost"); cost != raw.end() && cost->is_number()) {
      usage.costUsd = cost->get<double>();
    }
  }
  usage.totalTokens = usage.inputTokens + usage.outputTokens;
  return usage;
}

// Whatever form a failure after the abort took, the caller gets the abort.
[[noreturn]] void rethrowAsAbort(const std::string& reason) {
  try {
    // The bare throw needs an exception in flight, so this may only be called from inside a catch
    // handler; outside one it would end the program.
    throw;
  } catch (const OperationAborted&) {
    throw;
  } catch (...) {
    throw OperationAborted(reason);
  }
}

// Only the three counts and an optional cost go into the record; the sanitiser later rounds and
// caps them.
OJson usageRecord(const LlmUsage& usage) {
  OJson out = OJson::object();
  out["inputTokens"] = usage.inputTokens;
  out["outputTokens"] = usage.outputTokens;
  out["totalTokens"] = usage.totalTokens;
  if (usage.costUsd) out["costUsd"] = *usage.costUsd;
  return out;
}

}  // namespace

// Takes the environment by value and returns the filled copy, so the caller's struct keeps its
// unset members. The default size check turns the gate's {actual, limit} into
// LlmValidationError::sizeExceeded.
LlmCallEnvironment withDefaults(LlmCallEnvironment environment) {
  if (!environment.http) environment.http = makeCurlHttpTransport();
  if (!environment.timing) environment.timing = systemTiming();
  if (!environment.newUuid) environment.newUuid = randomUuidV4;
  if (!environment.checkInputSize) {
    environment.checkInputSize = [](std::string_view text,
                                    LlmMode mode) -> std::optional<LlmValidationError> {
      if (auto exceeded = text::checkInputSize(text, mode)) {
        return LlmValidationError::sizeExceeded(exceeded->actual, exceeded->limit);
      }
      return std::nullopt;
    };
  }
  return environment;
}

LlmCallOutcome runStructuredLlmCall(const LlmCallRequest& request,
                                    const LlmCallEnvironment& given) {
  const LlmCallEnvironment env = withDefaults(given);
  // Checked before any record is written, so a missing validator leaves no line in the diagnostic
  // log.
  if (!request.validate) throw std::invalid_argument("model call without an answer validator");
  Timing& timing = *env.timing;
  const std::string mode(llmModeName(request.mode));

  const double callStart = timing.nowMs();
  // The size rule applies to rawInput when the request carries one, otherwise to the user prompt.
  auto sizeError =
      env.checkInputSize(request.rawInput ? *request.rawInput : request.userPrompt, request.mode);

  // With a diagnostic context the records join the caller's operation. Without one, the call opens
  // its own operation under a fresh UUID and the path "llm_" plus the mode name. That path must be
  // one of the sanitiser's paths, or every line becomes the fallback record.
  const DiagTrail trail(
      request.diagnosticContext ? request.diagnosticContext->operationId : env.newUuid(),
      request.diagnosticContext ? request.diagnosticContext->path : "llm_" + mode);
  // The start record is written only for an operation this call owns; a caller with a context
  // writes its own.
  if (!request.diagnosticContext) trail.write("start", {{"phase", "prepare"}});

  // Rejected input never reaches the transport. It gets one terminal record with no attempt, and
  // its duration is measured from callStart.
  if (sizeError) {
    scopedLog(logs::Level::Debug, kScope, "input validation failed",
              {{"kind", "size_exceeded"}, {"mode", mode}});
    trail.write("terminal", {{"phase", "complete"},
                             {"status", "input_rejected"},
                             {"errorCategory", "input"},
                             {"durationMs", timing.nowMs() - callStart}});
    return *sizeError;
  }

  scopedLog(logs::Level::Debug, kScope, "generating " + mode, {{"modelId", request.model.modelId}});

  ChatCompletionRequest chat;
  chat.modelId = request.model.modelId;
  chat.schema = request.schema;
  chat.systemPrompt = request.systemPrompt;
  chat.history = request.history;
  chat.userPrompt = request.userPrompt;
  chat.maxOutputTokens = request.maxOutputTokens;
  chat.frequencyPenalty = request.frequencyPenalty;
  // These retries belong to the transport and are spent inside sendChatCompletionWithRetries. The
  // schema repair below is a separate, single extra attempt.
  const int maxRetries = request.maxRetries.value_or(kDefaultMaxRetries);

  double firstAttemptStart = 0;
  // Ordinal 0 is the first attempt and ordinal 1 the repair attempt. Each attempt gets a new
  // requestId, and the loop goes on only after a first-attempt schema failure.
  for (int ordinal = 0; ordinal <= 1; ++ordinal) {
    const std::string requestId = env.newUuid();
    trail.write("attempt", {{"requestId", requestId}, {"retryOrdinal", ordinal}});
    const double attemptStart = timing.nowMs();
    // Terminal durations run from the first attempt's start, so a repaired call's total covers
    // both attempts.
    if (ordinal == 0) firstAttemptStart = attemptStart;

    // The attempt's phase record (when asked) and the operation's terminal record.
    auto closeOperation = [&](const OJson& fields, bool writePhase) {
      // The phase record carries only this attempt's time. The terminal record's durationMs is set
      // after the overlay, so it spans from the first attempt.
      if (writePhase) {
        OJson phase = {{"requestId", requestId},
                       {"retryOrdinal", ordinal},
                       {"durationMs", timing.nowMs() - attemptStart}};
        phase.update(fields);
        trail.write("phase", phase);
      }
      OJson terminal = {{"phase", "complete"}};
      terminal.update(fields);
      terminal["durationMs"] = timing.nowMs() - firstAttemptStart;
      trail.write("terminal", terminal);
    };

    // writePhase is false when the model_call phase is already recorded as succeeded, so no second
    // phase record contradicts it.
    auto failTransport = [&](const LlmCallError& error, bool writePhase) -> LlmCallOutcome {
      OJson fields = {{"status", "transport_failed"}, {"errorCategory", categoryOf(error.kind)}};
      if (error.statusCode) fields["statusCode"] = *error.statusCode;
      closeOperation(fields, writePhase);
      nlohmann::json extra = {{"kind", llmErrorKindName(error.kind)}};
      if (error.statusCode) extra["status"] = *error.statusCode;
      scopedLog(logs::Level::Debug, kScope,
                ordinal == 0 ? mode + " call failed" : mode + " retry failed transport-side",
                extra);
      return error;
    };

    auto recordAbort = [&](const std::string& reason, bool writePhase) {
      // Only the timeout reason is reported as timed_out; any other reason counts as a cancel.
      const bool timedOut = reason == kReasonTimeout;
      closeOperation({{"status", timedOut ? "timed_out" : "cancelled"},
                      {"errorCategory", timedOut ? "timeout" : "cancelled"}},
                     writePhase);
    };

    ChatAnswer answer;
    try {
      answer = sendChatCompletionWithRetries(*env.http, timing, request.model,
                                             buildChatCompletionBody(chat).dump(),
                                             request.abortSignal, maxRetries, env.limits);
    } catch (...) {
      // A fired abort signal decides the outcome whatever was thrown. With a reason, the failure
      // is recorded and rethrown as OperationAborted; without one, it is classified and returned
      // as a transport failure.
      const auto reason = request.abortSignal ? request.abortSignal->reason() : std::nullopt;
      if (!reason) return failTransport(classifyLlmError(std::current_exception()), true);
      recordAbort(*reason, true);
      rethrowAsAbort(*reason);
    }

    const double attemptEnd = timing.nowMs();
    // Written before validation, because the model call itself succeeded even if its answer then
    // fails the schema.
    trail.write("phase", {{"status", "succeeded"}, {"durationMs", attemptEnd - attemptStart}});

    nlohmann::json output;
    try {
      output = readStructuredAnswer(answer, request.validate, request.abortSignal);
    } catch (const OperationAborted& aborted) {
      // The caller's time-out or cancel came while the answer was being read: the
      // answer counts for nothing, as if it had never come.
      recordAbort(aborted.reason(), false);
      throw;
    } catch (const NoOutputError& error) {
      // An answer with nothing to read is a failed call, never an escaped throw; its
      // model_call phase already stands as succeeded.
      return failTransport({LlmErrorKind::Unknown, std::nullopt, error.what()}, false);
    } catch (const StructuredOutputError& error) {
      const SchemaFailure failure = inspectSchemaFailure(error);
      OJson validate = {{"phase", "validate"},
                        {"status", "schema_failed"},
                        {"errorCategory", "schema"},
                        {"code", "invalid_model_output"}};
      if (failure.fieldPath) validate["fieldPath"] = *failure.fieldPath;
      trail.write("phase", validate);
      if (ordinal == 0) {
        scopedLog(logs::Level::Debug, kScope, mode + " structured output failed, retrying once",
                  {{"kind", "schema"}});
        // Built from request.systemPrompt, not from chat.systemPrompt, so the repair attempt
        // carries exactly one repair instruction.
        chat.systemPrompt = request.systemPrompt + "\n\n" + repairInstruction(failure);
        continue;
      }
      // A second schema failure ends the operation with a terminal record and an
      // LlmValidationError naming this attempt's requestId.
      const double total = timing.nowMs() - firstAttemptStart;
      OJson terminal = {{"phase", "complete"},
                        {"status", "schema_failed"},
                        {"errorCategory", "schema"},
                        {"code", "invalid_model_output"}};
      if (failure.fieldPath) terminal["fieldPath"] = *failure.fieldPath;
      terminal["durationMs"] = total;
      trail.write("terminal", terminal);
      scopedLog(logs::Level::Debug, kScope, mode + " retry failed", {{"durationMs", total}});
      LlmValidationError validation;
      validation.fieldPath = failure.fieldPath;
      validation.operationId = trail.operationId();
      validation.requestId = requestId;
      validation.retryOrdinal = 1;
      return validation;
    }

    // The usage duration runs from the first attempt's start to the end of this attempt's send.
    // Example: a first start at 1000 ms and an end at 4000 ms give 3000 ms.
    LlmUsage usage = usageOf(answer.usage, attemptEnd - firstAttemptStart);
    scopedLog(logs::Level::Debug, kScope, mode + " complete", {{"usage", toJson(usage)}});
    trail.write("terminal", {{"phase", "complete"},
                             {"retryOrdinal", ordinal},
                             {"durationMs", timing.nowMs() - firstAttemptStart},
                             {"status", "succeeded"},
                             {"finishReason", finishReasonName(answer.finishReason)},
                             {"usage", usageRecord(usage)}});
    return LlmCallSuccess{std::move(output), usage};
  }
  // Both attempts end in a return above.
  throw std::logic_error("model call left its attempts");
}

}  // namespace quorvo::llm
