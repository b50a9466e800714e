/*
 * Turns a failed model call into an LlmCallError, and a structured-output failure into a
 * SchemaFailure that shapes the repair prompt. classifyLlmError rethrows the stored exception and
 * matches it by type: a TransportRetryError is unwrapped to its last attempt's error and
 * classified again, an HTTP error goes by status, and anything else falls back on its message
 * text. inspectSchemaFailure looks for the first issue whose joined path is a diagnostic field
 * path, and repairInstruction turns the result into text.
 */
#include "core/llm/call/classify.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "core/llm/diag/diag_fields.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::llm {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Matching is on lowercased text, so "ECONNREFUSED" hits "econn" and "Network unreachable" hits
// "network"; a message with none of these substrings is not a network failure.
bool looksLikeNetworkFailure(std::string_view message) {
  const std::string text = lower(message);
  for (std::string_view needle : {"fetch failed", "network", "enotfound", "econn", "etimedout"}) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

LlmCallError byStatus(const ModelHttpError& error) {
  LlmCallError result;
  result.statusCode = error.statusCode;
  result.message = error.what();
  // An HTTP error that carries no status never got an answer, so it counts as a network failure.
  if (!error.statusCode) {
    result.kind = LlmErrorKind::Network;
  } else if (*error.statusCode == 429) {
    result.kind = LlmErrorKind::RateLimit;
  } else if (*error.statusCode == 401 || *error.statusCode == 403) {
    result.kind = LlmErrorKind::AuthError;
  } else if (*error.statusCode >= 500) {
    result.kind = LlmErrorKind::ServerError;
  } else {
    result.kind = LlmErrorKind::Unknown;
  }
  return result;
}

}  // namespace

LlmCallError classifyLlmError(const std::exception_ptr& error) {
  // A null pointer has no exception to inspect, so it gets the fixed "unknown error" text.
  if (!error) return {LlmErrorKind::Unknown, std::nullopt, "unknown error"};
  try {
    std::rethrow_exception(error);
  } catch (const TransportRetryError& retry) {
    // For example, three attempts that each end in HTTP 503 come out as ServerError with status
    // 503, not as the wrapper's "Failed after 3 attempts".
    if (auto last = retry.lastError()) return classifyLlmError(last);
    return {looksLikeNetworkFailure(retry.what()) ? LlmErrorKind::Network : LlmErrorKind::Unknown,
            std::nullopt, retry.what()};
  } catch (const ModelHttpError& http) {
    return byStatus(http);
  } catch (const MissingApiKeyError& missing) {
    return {LlmErrorKind::AuthError, std::nullopt, missing.what()};
  } catch (const HttpConnectionError& connection) {
    // No answer at all: the counterpart of the browser's fetch type error.
    return {LlmErrorKind::Network, std::nullopt, connection.what()};
  } catch (const std::exception& other) {
    return {looksLikeNetworkFailure(other.what()) ? LlmErrorKind::Network : LlmErrorKind::Unknown,
            std::nullopt, other.what()};
  } catch (...) {
    return {LlmErrorKind::Unknown, std::nullopt, "unknown error"};
  }
}

// Index segments are skipped and a dot goes only between names, so [0, "a"] gives "a" with no
// leading dot, and a path of indices only gives an empty string.
std::string joinIssuePath(const std::vector<IssuePathSegment>& path) {
  std::string joined;
  for (const auto& segment : path) {
    if (const auto* name = std::get_if<std::string>(&segment)) {
      if (!joined.empty()) joined += '.';
      joined += *name;
    }
  }
  return joined;
}

SchemaFailure inspectSchemaFailure(const StructuredOutputError& error) {
  SchemaFailure failure;
  // Only the first issue on a diagnostic path is kept; later matches are ignored.
  for (const auto& issue : error.issues) {
    const std::string joined = joinIssuePath(issue.path);
    if (std::any_of(kDiagFieldPaths.begin(), kDiagFieldPaths.end(),
                    [&](std::string_view path) { return path == joined; })) {
      failure.fieldPath = joined;
      break;
    }
  }
  // A parse failure takes precedence, whether or not any field path was found.
  if (error.jsonParseFailure) {
    failure.validationKind = SchemaFailure::Kind::MalformedJson;
  } else if (failure.fieldPath) {
    failure.validationKind = SchemaFailure::Kind::SchemaMismatch;
  } else {
    failure.validationKind = SchemaFailure::Kind::UnknownValidationFailure;
  }
  return failure;
}

std::string repairInstruction(const SchemaFailure& failure) {
  std::string text = failure.validationKind == SchemaFailure::Kind::MalformedJson
                         ? "Return one valid JSON object matching the required response schema."
                         : "Return a response that satisfies the required response schema.";
  // A fieldPath of "errors.fixed" adds " Check the errors.fixed field in particular." after the
  // base sentence.
  if (failure.fieldPath) text += " Check the " + *failure.fieldPath + " field in particular.";
  return text;
}

}  // namespace quorvo::llm
