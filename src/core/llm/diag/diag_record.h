#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvo::llm {

// Diagnostic records: one log line per event of a model operation, made only of
// closed sets of values, numbers and identifiers, so that the lines can travel
// with a feedback report without carrying any learner text.

inline constexpr std::string_view diagLinePrefix = "QUORVO_DIAG_V1 ";
inline constexpr std::string_view kFallbackOperationId = "00000000-0000-4000-8000-000000000000";

// {operationId, path} of an operation that writes its own records around a call.
struct DiagnosticContext {
  std::string operationId;
  std::string path;
};

// A UUID of versions 1 to 8 with the RFC variant, in either case.
bool isDiagUuid(std::string_view text);

// The record rebuilt member by member in the written order, or nothing when the
// value is no object or a required member fails its rule.
std::optional<nlohmann::ordered_json> sanitizeDiagRecord(const nlohmann::json& value);
std::optional<nlohmann::ordered_json> sanitizeDiagRecord(const nlohmann::ordered_json& value);

// The record written in place of an invalid one.
nlohmann::ordered_json fallbackDiagRecord();

// The prefix and the compact JSON of the sanitised record (or the fallback).
std::string formatDiagLine(const nlohmann::json& record);
std::string formatDiagLine(const nlohmann::ordered_json& record);

// Writes the line at info level without a scope; never throws.
void logDiagRecord(const nlohmann::json& record) noexcept;
void logDiagRecord(const nlohmann::ordered_json& record) noexcept;

// The native log target of the model layer's records.
inline constexpr std::string_view kLlmLogTarget = "app_lib::llm";

}  // namespace quorvo::llm
