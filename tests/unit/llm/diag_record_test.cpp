/*
 * Tests formatDiagLine and sanitizeDiagRecord, which turn a JSON diagnostic record into one
 * prefixed log line. Records are built from base(), which holds only the required members, plus
 * extra members. written() strips the prefix and head() spells out the required members as they
 * must appear, so each table row states only the tail that follows. The tests cover a fixed member
 * order, per-member rules that round, cap or drop values, and the fallback line for invalid
 * records. They also check that formatting a written line again changes nothing, and that
 * logDiagRecord writes one Info line.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "core/llm/diag/diag_record.h"
#include "llm_test_support.h"

namespace quorvo::llm {
namespace {

using nlohmann::json;

// A well-formed operation id shared by every record in these tests.
const char* const kOp = "6f1c2a9e-3b4d-4c5e-8f60-718293a4b5c6";
// The exact line formatDiagLine must emit for any record that fails validation.
const std::string kFallbackLine =
    R"(QUORVO_DIAG_V1 {"version":1,"kind":"terminal","operationId":"00000000-0000-4000-8000-000000000000","path":"other","phase":"complete","status":"transport_failed","errorCategory":"unknown"})";

json base() {
  return {{"version", 1},
          {"kind", "phase"},
          {"operationId", kOp},
          {"path", "llm_check"},
          {"phase", "model_call"}};
}

// The record's JSON after the prefix, for a record of base() plus `extra`.
std::string written(const json& extra) {
  // update overwrites members that have the same key, so an extra can replace a required member of
  // base().
  json record = base();
  record.update(extra);
  std::string line = formatDiagLine(record);
  // rfind from position 0 can only match at the start, so this checks that the line begins with
  // the prefix.
  EXPECT_EQ(line.rfind("QUORVO_DIAG_V1 ", 0), 0u);
  return line.substr(diagLinePrefix.size());
}

std::string head() {
  return std::string(R"({"version":1,"kind":"phase","operationId":")") + kOp +
         R"(","path":"llm_check","phase":"model_call")";
}

TEST(DiagRecord, WritesMembersInTheirOrderWhateverOrderTheyCameIn) {
  // Members come in scrambled and include message and prompt, which the expected line leaves out.
  // durationMs 1234.4 is written as 1234, and usage members are reordered too.
  json record = {{"usage", {{"costUsd", 0.5}, {"outputTokens", 2}, {"inputTokens", 1}}},
                 {"statusCode", 503},
                 {"status", "transport_failed"},
                 {"phase", "model_call"},
                 {"requestId", "A6F1C2A9-3B4D-1C5E-BF60-718293A4B5C6"},
                 {"path", "llm_ask"},
                 {"operationId", kOp},
                 {"errorCategory", "server"},
                 {"kind", "terminal"},
                 {"version", 1},
                 {"retryOrdinal", 2},
                 {"durationMs", 1234.4},
                 {"message", "secret learner text"},
                 {"prompt", "a prompt"}};
  EXPECT_EQ(formatDiagLine(record),
            std::string(R"(QUORVO_DIAG_V1 {"version":1,"kind":"terminal","operationId":")") + kOp +
                R"(","path":"llm_ask","phase":"model_call",)"
                R"("requestId":"A6F1C2A9-3B4D-1C5E-BF60-718293A4B5C6","durationMs":1234,)"
                R"("retryOrdinal":2,"status":"transport_failed","errorCategory":"server",)"
                R"("statusCode":503,"usage":{"inputTokens":1,"outputTokens":2,"costUsd":0.5}})");
}

// Per the rows, durationMs rounds half up (12.5 becomes 13) and is capped at 86400000 for any
// larger value, including ones beyond integer range. It is dropped when negative, including -0.4,
// or when it is not a number.
TEST(DiagRecord, AppliesTheMemberRules) {
  struct Case {
    json extra;
    std::string tail;  // what follows the required members
  };
  // retryOrdinal keeps 0 and 2.0 (written as 2) but drops 6 and 1.5. costUsd is rounded to six
  // decimals (0.12345678 becomes 0.123457). Negative or unknown usage members are dropped, and a
  // usage left empty or given as an array vanishes. statusCode 99 and 600 are dropped, and status
  // "exploded" is dropped while errorCategory stays.
  const std::vector<Case> cases = {
      {{{"durationMs", 90'000'000}}, R"(,"durationMs":86400000})"},
      {{{"durationMs", 12.6}}, R"(,"durationMs":13})"},
      {{{"durationMs", 12.5}}, R"(,"durationMs":13})"},
      {{{"durationMs", -1}}, "}"},
      // Far beyond what an integer holds: still the cap, never a wrapped negative number.
      {{{"durationMs", 1e19}}, R"(,"durationMs":86400000})"},
      {{{"durationMs", 1e300}}, R"(,"durationMs":86400000})"},
      {{{"durationMs", std::numeric_limits<double>::max()}}, R"(,"durationMs":86400000})"},
      {{{"durationMs", std::numeric_limits<std::uint64_t>::max()}}, R"(,"durationMs":86400000})"},
      {{{"durationMs", -1e300}}, "}"},
      {{{"durationMs", -0.4}}, "}"},
      {{{"durationMs", "12"}}, "}"},
      {{{"retryOrdinal", 6}}, "}"},
      {{{"retryOrdinal", 1.5}}, "}"},
      {{{"retryOrdinal", 0}}, R"(,"retryOrdinal":0})"},
      {{{"retryOrdinal", 2.0}}, R"(,"retryOrdinal":2})"},
      {{{"usage", {{"inputTokens", -1}, {"outputTokens", 10}}}},
       R"(,"usage":{"outputTokens":10}})"},
      {{{"usage", {{"costUsd", 0.12345678}}}}, R"(,"usage":{"costUsd":0.123457}})"},
      {{{"usage", {{"costUsd", 0.0000012}}}}, R"(,"usage":{"costUsd":0.000001}})"},
      {{{"usage", {{"costUsd", 3.0}, {"totalTokens", 1e10}}}}, R"(,"usage":{"costUsd":3}})"},
      {{{"usage", {{"inputTokens", -1}}}}, "}"},
      {{{"usage", json::array({1, 2})}}, "}"},
      {{{"finishReason", "content-filter"}}, "}"},
      {{{"finishReason", "other"}}, "}"},
      {{{"finishReason", "length"}}, R"(,"finishReason":"length"})"},
      {{{"statusCode", 200}}, R"(,"statusCode":200})"},
      {{{"statusCode", 99}}, "}"},
      {{{"statusCode", 600}}, "}"},
      {{{"fieldPath", "corrected"}}, "}"},
      {{{"fieldPath", "errors.fixed"}}, R"(,"fieldPath":"errors.fixed"})"},
      {{{"status", "exploded"}, {"errorCategory", "schema"}}, R"(,"errorCategory":"schema"})"},
      {{{"code", "other_code"}}, "}"},
      {{{"requestId", "not-a-uuid"}}, "}"},
      {{{"requestId", "6f1c2a9e-3b4d-9c5e-8f60-718293a4b5c6"}}, "}"},  // version digit 9
      {{{"requestId", "6f1c2a9e-3b4d-4c5e-7f60-718293a4b5c6"}}, "}"},  // variant digit 7
  };
  for (const auto& c : cases) {
    // The row's extra is dumped on failure so the failing case can be identified.
    EXPECT_EQ(written(c.extra), head() + c.tail) << c.extra.dump();
  }
}

TEST(DiagRecord, AnInvalidRecordBecomesTheFallbackLine) {
  // A malformed operation id, an unknown kind or path, a missing phase, a version other than the
  // number 1, or a top level that is not an object each make the record invalid.
  const std::vector<json> invalid = {
      [] {
        auto r = base();
        r["operationId"] = "op-1";
        return r;
      }(),
      [] {
        auto r = base();
        r["kind"] = "end";
        return r;
      }(),
      [] {
        auto r = base();
        r.erase("phase");
        return r;
      }(),
      [] {
        auto r = base();
        r["version"] = 2;
        return r;
      }(),
      [] {
        auto r = base();
        r["version"] = true;
        return r;
      }(),
      [] {
        auto r = base();
        r["path"] = "llm_other";
        return r;
      }(),
      json::array({base()}),
      json(nullptr),
      json("text"),
  };
  for (const auto& record : invalid) {
    EXPECT_FALSE(sanitizeDiagRecord(record)) << record.dump();
    // An invalid record still yields a line, namely the fixed fallback, instead of a partial
    // record.
    EXPECT_EQ(formatDiagLine(record), kFallbackLine) << record.dump();
  }
}

TEST(DiagRecord, SanitisingAWrittenRecordKeepsItUnchanged) {
  json record = base();
  record.update({{"durationMs", 41.7}, {"usage", {{"inputTokens", 3}, {"costUsd", 0.25}}}});
  const std::string line = formatDiagLine(record);
  // Parses the written JSON back. Formatting it again must reproduce the same line, so already
  // sanitised values such as the rounded 41.7 are left unchanged.
  auto reparsed = json::parse(line.substr(diagLinePrefix.size()));
  EXPECT_EQ(formatDiagLine(reparsed), line);
}

// No logging scope is set up here, yet logDiagRecord must still emit exactly one Info line equal
// to formatDiagLine's output.
TEST(DiagRecord, LogDiagRecordWritesTheLineWithoutAScope) {
  testing::ScopedLogCapture logs;
  json record = base();
  logDiagRecord(record);
  auto lines = logs.capture->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logs::Level::Info);
  EXPECT_EQ(lines[0].message, formatDiagLine(record));
}

}  // namespace
}  // namespace quorvo::llm
