/*
 * Checks how classifyLlmError maps a thrown error to an error kind and an optional HTTP status,
 * and how inspectSchemaFailure and repairInstruction read a structured-output failure. The first
 * test runs a table in which each row pairs an exception_ptr with the kind and status it should
 * yield. The second builds mismatch and parse failures and checks the reported kind and field
 * path.
 */
#include <gtest/gtest.h>

#include "core/llm/call/classify.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::llm {
namespace {

// Wraps any error value in the exception_ptr form that classifyLlmError takes, so rows of one
// table can hold different exception types.
template <class E>
std::exception_ptr errorOf(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(ClassifyLlmError, TellsTheClassesApart) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    LlmErrorKind kind;
    std::optional<int> status;
  };
  // Builds a model HTTP error with the given status. The no-status row expects such an error to
  // classify as Network.
  auto http = [](std::optional<int> status) {
    return errorOf(ModelHttpError(status, "boom", {}, false));
  };
  // The retry row expects RateLimit with 429, which matches the last wrapped attempt and not the
  // first (503). Statuses 402 and 404 fall to Unknown, and plain runtime_errors are told apart
  // only by their message text.
  const std::vector<Case> cases = {
      {"429", http(429), LlmErrorKind::RateLimit, 429},
      {"401", http(401), LlmErrorKind::AuthError, 401},
      {"403", http(403), LlmErrorKind::AuthError, 403},
      {"500", http(500), LlmErrorKind::ServerError, 500},
      {"402", http(402), LlmErrorKind::Unknown, 402},
      {"404", http(404), LlmErrorKind::Unknown, 404},
      {"no status", http(std::nullopt), LlmErrorKind::Network, std::nullopt},
      {"retry error",
       errorOf(TransportRetryError(TransportRetryError::Reason::MaxRetriesExceeded,
                                   {http(503), http(429)})),
       LlmErrorKind::RateLimit, 429},
      {"missing key", errorOf(MissingApiKeyError()), LlmErrorKind::AuthError, std::nullopt},
      {"connection", errorOf(HttpConnectionError("Couldn't connect to server")),
       LlmErrorKind::Network, std::nullopt},
      {"fetch failed", errorOf(std::runtime_error("TypeError: Fetch Failed")),
       LlmErrorKind::Network, std::nullopt},
      {"ECONNRESET", errorOf(std::runtime_error("read ECONNRESET")), LlmErrorKind::Network,
       std::nullopt},
      {"other", errorOf(std::runtime_error("something odd")), LlmErrorKind::Unknown, std::nullopt},
  };
  // Kind and status are checked separately, and the row name is streamed into each check so a
  // failure names its case.
  for (const auto& c : cases) {
    auto result = classifyLlmError(c.error);
    EXPECT_EQ(result.kind, c.kind) << c.name;
    EXPECT_EQ(result.statusCode, c.status) << c.name;
  }
}

TEST(InspectSchemaFailure, FindsTheFirstKnownFieldPath) {
  // Of these three issues only the nested deviation.isNewPattern path is reported, joined with a
  // dot, although it is not first in the list.
  auto mismatch = StructuredOutputError::mismatch(
      {ValidationIssue{{std::string("corrected")}, "Required"},
       ValidationIssue{{std::string("deviation"), std::string("isNewPattern")}, "Expected boolean"},
       ValidationIssue{{std::string("verdict")}, "Required"}});
  auto failure = inspectSchemaFailure(mismatch);
  EXPECT_EQ(failure.validationKind, SchemaFailure::Kind::SchemaMismatch);
  EXPECT_EQ(failure.fieldPath, "deviation.isNewPattern");

  // An issue whose path the inspector does not know gives UnknownValidationFailure and no field
  // path at all.
  auto unknown = inspectSchemaFailure(
      StructuredOutputError::mismatch({ValidationIssue{{std::string("reply")}, "Required"}}));
  EXPECT_EQ(unknown.validationKind, SchemaFailure::Kind::UnknownValidationFailure);
  EXPECT_FALSE(unknown.fieldPath);

  // A parse failure is MalformedJson, and its repair instruction asks for one valid JSON object.
  auto malformed = inspectSchemaFailure(StructuredOutputError::parseFailure("unexpected end"));
  EXPECT_EQ(malformed.validationKind, SchemaFailure::Kind::MalformedJson);
  EXPECT_EQ(repairInstruction(malformed),
            "Return one valid JSON object matching the required response schema.");
}

}  // namespace
}  // namespace quorvo::llm
