/*
 * Turns diagnostic records into log lines made only of allowed values. formatDiagLine rebuilds
 * each record through sanitizeDiagRecord, which keeps the five required members (version 1, kind,
 * operationId, path, phase) or rejects the whole record. Each optional member is copied only when
 * it passes its own rule and is dropped otherwise. A rejected record is replaced by
 * fallbackDiagRecord, and the result is written as compact JSON after the line prefix.
 */
#include "core/llm/diag/diag_record.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "core/llm/diag/diag_fields.h"
#include "core/llm/diag/js_json.h"
#include "core/logs/log.h"

namespace quorvo::llm {

namespace {

using OJson = nlohmann::ordered_json;

constexpr std::array kKinds = {"start", "attempt", "phase", "terminal"};
constexpr std::array kPaths = {
    "hotkey_correction", "practice_answer_check", "correction_explanation", "llm_check", "llm_ask",
    "llm_exercise",      "llm_explain",           "llm_vocab_batch",        "other"};
constexpr std::array kPhases = {"prepare", "model_call", "validate", "persist", "complete"};
constexpr std::array kStatuses = {"started",       "succeeded",        "input_rejected",
                                  "schema_failed", "transport_failed", "timed_out",
                                  "cancelled"};
constexpr std::array kErrorCategories = {"input", "schema",     "transport", "timeout", "cancelled",
                                         "auth",  "rate_limit", "server",    "network", "unknown"};
constexpr std::array kCodes = {"invalid_model_output"};
constexpr std::array kFinishReasons = {"stop", "length", "content_filtered", "tool_calls", "error"};

constexpr double kMaxDurationMs = 86'400'000;
constexpr double kMaxUsage = 1'000'000'000;

// Returns a pointer to the member itself, valid only while `record` lives. A non-string value,
// such as the number 1 given for kind, never matches.
template <std::size_t N>
const OJson* memberIn(const OJson& record, const char* name,
                      const std::array<const char*, N>& allowed) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return nullptr;
  const auto& text = it->get_ref<const std::string&>();
  for (const char* candidate : allowed) {
    if (text == candidate) return &*it;
  }
  return nullptr;
}

// Only JSON numbers count; a numeric string such as "12", or any NaN or infinity, gives nothing.
std::optional<double> finiteNumber(const OJson& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Math.round: halves go up.
std::int64_t roundHalfUp(double value) {
  // Rounds 2.5 to 3 and -2.5 to -2.
  return static_cast<std::int64_t>(std::floor(value + 0.5));
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Each token count outside 0 to 1e9 is dropped on its own. A usage object with no surviving member
// is left out of the record entirely.
std::optional<OJson> sanitizeUsage(const OJson& usage) {
  if (!usage.is_object()) return std::nullopt;
  OJson out = OJson::object();
  for (const char* name : {"inputTokens", "outputTokens", "totalTokens"}) {
    if (auto value = finiteNumber(usage, name); value && *value >= 0 && *value <= kMaxUsage) {
      out[name] = roundHalfUp(*value);
    }
  }
  if (auto cost = finiteNumber(usage, "costUsd"); cost && *cost >= 0 && *cost <= kMaxUsage) {
    // Cost keeps six decimals: 0.0012345678 becomes floor(1234.5678 + 0.5) / 1e6 = 0.001235. A
    // whole result such as 2.0 is stored as the integer 2.
    double rounded = std::floor(*cost * 1e6 + 0.5) / 1e6;
    if (rounded == std::floor(rounded)) {
      out["costUsd"] = static_cast<std::int64_t>(rounded);
    } else {
      out["costUsd"] = rounded;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Requires length 36, dashes at 8, 13, 18 and 23, and hex everywhere else. The version digit at 14
// must be 1 to 8, and the variant digit at 19 one of 8, 9, a or b.
bool isDiagUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return false;
  }
  if (text[14] < '1' || text[14] > '8') return false;
  const char variant = text[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' ||
         variant == 'B';
}

std::optional<OJson> sanitizeDiagRecord(const OJson& value) {
  if (!value.is_object()) return std::nullopt;

  auto version = finiteNumber(value, "version");
  // version must be the number 1; 1.0 passes, while "1" and 2 reject the whole record.
  if (!version || *version != 1) return std::nullopt;
  const OJson* kind = memberIn(value, "kind", kKinds);
  if (!kind) return std::nullopt;
  auto operationId = value.find("operationId");
  if (operationId == value.end() || !operationId->is_string() ||
      !isDiagUuid(operationId->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const OJson* path = memberIn(value, "path", kPaths);
  if (!path) return std::nullopt;
  const OJson* phase = memberIn(value, "phase", kPhases);
  if (!phase) return std::nullopt;

  // Members are written in this fixed order whatever the input's order, so equal records give
  // byte-equal lines.
  OJson out = OJson::object();
  out["version"] = 1;
  out["kind"] = *kind;
  out["operationId"] = *operationId;
  out["path"] = *path;
  out["phase"] = *phase;

  if (auto requestId = value.find("requestId");
      requestId != value.end() && requestId->is_string() &&
      isDiagUuid(requestId->get_ref<const std::string&>())) {
    out["requestId"] = *requestId;
  }
  // A negative duration is dropped rather than clamped.
  if (auto duration = finiteNumber(value, "durationMs"); duration && *duration >= 0) {
    // Capped before the conversion: a huge value does not fit the integer and would come out
    // as garbage, typically negative.
    out["durationMs"] = roundHalfUp(std::min(*duration, kMaxDurationMs));
  }
  // retryOrdinal must be a whole number from 0 to 5; 1.5 or 6 leaves it out.
  if (auto ordinal = finiteNumber(value, "retryOrdinal");
      ordinal && *ordinal == std::floor(*ordinal) && *ordinal >= 0 && *ordinal <= 5) {
    out["retryOrdinal"] = static_cast<std::int64_t>(*ordinal);
  }
  if (const OJson* status = memberIn(value, "status", kStatuses)) out["status"] = *status;
  if (const OJson* category = memberIn(value, "errorCategory", kErrorCategories)) {
    out["errorCategory"] = *category;
  }
  if (const OJson* code = memberIn(value, "code", kCodes)) out["code"] = *code;
  if (const OJson* fieldPath = memberIn(value, "fieldPath", kDiagFieldPaths)) {
    out["fieldPath"] = *fieldPath;
  }
  // Only whole HTTP statuses from 100 to 599 are kept.
  if (auto statusCode = finiteNumber(value, "statusCode");
      statusCode && *statusCode == std::floor(*statusCode) && *statusCode >= 100 &&
      *statusCode <= 599) {
    out["statusCode"] = static_cast<std::int64_t>(*statusCode);
  }
  if (const OJson* finish = memberIn(value, "finishReason", kFinishReasons)) {
    out["finishReason"] = *finish;
  }
  if (auto usage = value.find("usage"); usage != value.end()) {
    if (auto clean = sanitizeUsage(*usage)) out["usage"] = std::move(*clean);
  }
  return out;
}

// The plain value is converted first. Its keys arrive sorted, but the rebuild fixes the output
// order anyway.
std::optional<OJson> sanitizeDiagRecord(const nlohmann::json& value) {
  return sanitizeDiagRecord(OJson(value));
}

// Written when a record fails a required rule, so a line is still logged and shows an unknown
// transport failure.
OJson fallbackDiagRecord() {
  OJson record = OJson::object();
  record["version"] = 1;
  record["kind"] = "terminal";
  record["operationId"] = kFallbackOperationId;
  record["path"] = "other";
  record["phase"] = "complete";
  record["status"] = "transport_failed";
  record["errorCategory"] = "unknown";
  return record;
}

std::string formatDiagLine(const OJson& record) {
  auto clean = sanitizeDiagRecord(record);
  return std::string(diagLinePrefix) + jsJsonText(clean ? *clean : fallbackDiagRecord());
}

std::string formatDiagLine(const nlohmann::json& record) {
  return formatDiagLine(OJson(record));
}

// Formats and logs in one guarded step, so neither a bad record nor a failing logger reaches the
// caller.
void logDiagRecord(const OJson& record) noexcept {
  try {
    logs::info(kLlmLogTarget, formatDiagLine(record));
  } catch (...) {
    // A diagnostic line must never break the operation that writes it.
  }
}

// The conversion to ordered JSON can itself throw, so it sits inside a second guard.
void logDiagRecord(const nlohmann::json& record) noexcept {
  try {
    logDiagRecord(OJson(record));
  } catch (...) {
  }
}

}  // namespace quorvo::llm
