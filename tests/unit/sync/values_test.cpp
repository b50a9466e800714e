/*
 * Tests the sync helpers that need no database or remote: the check of a pulled profile's language
 * tag, timestamp normalisation, conversion of column values in both directions, the order of the
 * table registry and its choice of parent, and error classification, messages and row refusals.
 * Each test feeds values straight into a function and compares the result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/llm/http/http_transport.h"
#include "core/sync/conversions.h"
#include "core/sync/row_checks.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync {
namespace {

using nlohmann::json;

// A pulled profile's language is any tag BCP 47 writes, as a newer device may.
TEST(SyncRowChecks, LanguageCodesAreTakenAsBcp47WritesThem) {
  // Looks up the language_profiles spec in the registry by its table name.
  const auto& profiles =
      *std::find_if(syncTables().begin(), syncTables().end(),
                    [](const auto& spec) { return spec.table == "language_profiles"; });
  // Every field except lang_code is valid, so the tag alone decides whether whyUnfit returns a
  // reason.
  auto unfit = [&](const std::string& lang) {
    return whyUnfit(profiles, json{{"id", "P1"},
                                   {"lang_code", lang},
                                   {"level", "B1"},
                                   {"explanation_lang", "en"},
                                   {"created_at", "2026-01-01T00:00:00+00:00"},
                                   {"updated_at", "2026-01-01T00:00:00+00:00"}})
        .has_value();
  };
  // Covers two- and three-letter primaries, scripts, numeric and letter regions, variants,
  // extension and private-use subtags, and mixed case.
  for (const char* good :
       {"de", "pt-BR", "zh-Hant", "es-419", "sr-Latn-RS", "zh-yue-HK", "yue", "de-CH-1996",
        "en-u-ca-gregory", "en-x-private", "x-whatever", "ZH-hant", "haw"})
    EXPECT_FALSE(unfit(good)) << good;
  // Covers empty or one-letter primaries, empty subtags from stray hyphens, underscores,
  // singletons with nothing after them, a four-letter primary and an overlong subtag.
  for (const char* bad : {"", "7", "d", "deutsch-", "de-", "de--CH", "de-CH-", "zh-Hant-Hans-X",
                          "en-x", "en-u", "de_CH", "de-1", "abcd", "de-CH-x-", "toolong1234"})
    EXPECT_TRUE(unfit(bad)) << bad;
}

// Accepts a space or a T, treats a missing offset as UTC, truncates the fraction to milliseconds
// (.123456 becomes .123, .5 becomes .500) and subtracts the offset: 11:30+02:00 becomes 09:30Z and
// 00:10-0130 becomes 01:40Z. Unparseable text, non-text and null all give "".
TEST(SyncConversions, TimestampsBecomeMillisecondUtc) {
  struct Case {
    data::SqlValue in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {std::string("2024-05-01 09:30:00"), "2024-05-01T09:30:00.000Z"},
      {std::string("2024-05-01T09:30:00"), "2024-05-01T09:30:00.000Z"},  // no offset: UTC
      {std::string("2024-05-01T09:30:00.123456+00:00"), "2024-05-01T09:30:00.123Z"},
      {std::string("2024-05-01T11:30:00.5+02:00"), "2024-05-01T09:30:00.500Z"},
      {std::string("2024-05-01T00:10:00-0130"), "2024-05-01T01:40:00.000Z"},
      {std::string("2024-02-29T23:59:59.999Z"), "2024-02-29T23:59:59.999Z"},
      {std::string("1970-01-01T00:00:00.000Z"), "1970-01-01T00:00:00.000Z"},
      {std::string(""), ""},
      {std::string("yesterday"), ""},
      {std::string("2024-13-01 00:00:00"), ""},
      {std::string("2024-05-01T09:30:00+2"), ""},
      {data::sqlNull(), ""},
      {std::int64_t{5}, ""},
  };
  for (const auto& c : cases) {
    // Text inputs are printed on failure; anything else is shown as non-text.
    EXPECT_EQ(toIsoTimestamp(c.in), c.out)
        << (std::holds_alternative<std::string>(c.in) ? std::get<std::string>(c.in) : "non-text");
  }
  EXPECT_EQ(toIsoTimestamp(json(nullptr)), "");
  // The parse and format pair keeps microseconds, where toIsoTimestamp cuts them to milliseconds.
  EXPECT_EQ(formatIsoMicros(*parseTimestamp("2026-12-13T23:20:00.000001+00:00")),
            "2026-12-13T23:20:00.000001Z");
}

// Booleans map between 0/1 and false/true with null kept; Json text is parsed on push, and a
// BadRowValue is thrown when it fails to parse. On pull, arrays are serialised and strings are
// stored unchanged.
TEST(SyncConversions, ValuesByColumnKind) {
  const ColumnSpec boolean{"is_correct", ColumnKind::Boolean};
  const ColumnSpec sentences{"sentences", ColumnKind::Json};
  const ColumnSpec created{"created_at", ColumnKind::Text};
  const ColumnSpec text{"original", ColumnKind::Text};
  const ColumnSpec real{"easiness", ColumnKind::Real};

  EXPECT_EQ(toRemoteValue(std::int64_t{0}, boolean), json(false));
  EXPECT_EQ(toRemoteValue(std::int64_t{1}, boolean), json(true));
  EXPECT_EQ(toRemoteValue(data::sqlNull(), boolean), json(nullptr));
  EXPECT_EQ(toLocalValue(json(true), boolean), data::SqlValue(std::int64_t{1}));
  EXPECT_EQ(toLocalValue(json(false), boolean), data::SqlValue(std::int64_t{0}));

  EXPECT_EQ(toRemoteValue(std::string(R"(["a","b"])"), sentences), json::array({"a", "b"}));
  EXPECT_THROW(toRemoteValue(std::string("not json ["), sentences), BadRowValue);
  EXPECT_EQ(toLocalValue(json::array({"a"}), sentences), data::SqlValue(std::string(R"(["a"])")));
  EXPECT_EQ(toLocalValue(json("[1]"), sentences), data::SqlValue(std::string("[1]")));

  // created_at and original are both Text kind, yet only created_at is normalised, so the column's
  // name decides that step.
  EXPECT_EQ(toRemoteValue(std::string("2024-05-01 09:30:00"), created),
            json("2024-05-01T09:30:00.000Z"));
  EXPECT_EQ(toLocalValue(json("2024-05-01T09:30:00.123456+00:00"), created),
            data::SqlValue(std::string("2024-05-01T09:30:00.123Z")));
  EXPECT_EQ(toRemoteValue(std::string("2024-05-01 09:30:00"), text), json("2024-05-01 09:30:00"));
  EXPECT_EQ(toRemoteValue(2.5, real), json(2.5));
  // A whole JSON number pulled into a Real column is stored as an integer.
  EXPECT_EQ(toLocalValue(json(3), real), data::SqlValue(std::int64_t{3}));
}

// In this order each parent these tests exercise comes before its children: profiles before
// corrections, corrections before their errors, and both source tables before exercise_materials.
TEST(SyncTables, RegistryOrderAndParents) {
  std::vector<std::string> names;
  for (const auto& spec : syncTables()) names.push_back(spec.table);
  EXPECT_EQ(names, (std::vector<std::string>{"language_profiles", "corrections", "vocabulary_gaps",
                                             "correction_errors", "correction_suggestions",
                                             "exercise_materials", "exercise_progress",
                                             "exercise_reviews"}));
  // source_id's parent is chosen by the row's source_type; any other value, including a
  // non-string, gives no parent.
  const auto& source = *syncTable("exercise_materials").foreignKey("source_id");
  EXPECT_EQ(parentTableOf(source, json{{"source_type", "correction_error"}}),
            std::optional<std::string>("correction_errors"));
  EXPECT_EQ(parentTableOf(source, json{{"source_type", "vocabulary_gap"}}),
            std::optional<std::string>("vocabulary_gaps"));
  EXPECT_EQ(parentTableOf(source, json{{"source_type", "correction"}}), std::nullopt);
  EXPECT_EQ(parentTableOf(source, json{{"source_type", 3}}), std::nullopt);
}

// The schema code wins whatever the message; "failed to fetch" in any case, transport errors and
// the offline flag all mean network; 401, 403, the expired-token code and notAuthenticated mean
// auth; 5xx means server; and a null pointer gives server with "Unknown error".
TEST(SyncErrors, ClassifiedByCodeStatusAndMessage) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool offline;
    SyncError want;
  };
  const std::vector<Case> cases = {
      {"schema whatever its message",
       std::make_exception_ptr(SyncFailure("column x missing", 400, "PGRST204")),
       false,
       {"schema", "Server schema is incompatible; repair it before retrying.", "PGRST204"}},
      {"failed to fetch, any case",
       std::make_exception_ptr(std::runtime_error("Failed To FETCH")),
       false,
       {"network", "Failed To FETCH", nullptr}},
      {"transport error",
       std::make_exception_ptr(llm::HttpConnectionError("Couldn't connect")),
       false,
       {"network", "Couldn't connect", nullptr}},
      {"offline",
       std::make_exception_ptr(SyncFailure("boom", 500)),
       true,
       {"network", "boom", nullptr}},
      {"401", std::make_exception_ptr(SyncFailure("nope", 401)), false, {"auth", "nope", nullptr}},
      {"403",
       std::make_exception_ptr(SyncFailure("nope", 403, "42501")),
       false,
       {"auth", "nope", "42501"}},
      {"PGRST301",
       std::make_exception_ptr(SyncFailure("x", 400, "PGRST301")),
       false,
       {"auth", "x", "PGRST301"}},
      {"pinned session ended",
       std::make_exception_ptr(notAuthenticated()),
       false,
       {"auth", "Not authenticated", nullptr}},
      {"5xx",
       std::make_exception_ptr(SyncFailure("HTTP 503", 503)),
       false,
       {"server", "HTTP 503", nullptr}},
      {"null", nullptr, false, {"server", "Unknown error", nullptr}},
  };
  for (const auto& c : cases) EXPECT_EQ(classifySyncError(c.failure, c.offline), c.want) << c.name;

  // The JSON overloads classify too: an expired-token message alone gives auth, and status 401
  // gives auth even when the code is a number.
  EXPECT_EQ(classifySyncError(json{{"message", "JWT expired"}}),
            (SyncError{"auth", "JWT expired", nullptr}));
  EXPECT_EQ(classifySyncError(json{{"message", "x"}, {"code", 42}, {"status", 401}}).kind, "auth");
}

// A message and a code are joined with an em dash, and a code alone becomes its text. An empty
// object reads "unknown sync error", while null and an empty exception_ptr read "Unknown error".
// Plain strings and numbers are shown as they are.
TEST(SyncErrors, MessagesOfPlainValues) {
  EXPECT_EQ(syncErrorMessage(json{{"message", "boom"}, {"code", "X1"}}), "boom \u2014 X1");
  EXPECT_EQ(syncErrorMessage(json{{"code", 42}}), "42");
  EXPECT_EQ(syncErrorMessage(json::object()), "unknown sync error");
  EXPECT_EQ(syncErrorMessage(json(nullptr)), "Unknown error");
  EXPECT_EQ(syncErrorMessage(json("plain")), "plain");
  EXPECT_EQ(syncErrorMessage(json(7)), "7");
  EXPECT_EQ(syncErrorMessage(std::exception_ptr()), "Unknown error");
}

// A refusal needs a row-level code and a status outside 5xx: 23505 counts at 409 but not at 503,
// while the schema code, the auth code and notAuthenticated never count.
TEST(SyncErrors, RowRefusalsAreTheRowsNotTheRequest) {
  EXPECT_TRUE(isRowRefusal(SyncFailure("dup", 409, "23505")));
  EXPECT_TRUE(isRowRefusal(SyncFailure("check", 400, "23514")));
  EXPECT_TRUE(isRowRefusal(SyncFailure("bad value", 400, "22P02")));
  EXPECT_FALSE(isRowRefusal(SyncFailure("schema", 400, "PGRST204")));
  EXPECT_FALSE(isRowRefusal(SyncFailure("down", 503, "23505")));
  EXPECT_FALSE(isRowRefusal(SyncFailure("auth", 401, "PGRST301")));
  EXPECT_FALSE(isRowRefusal(notAuthenticated()));
}

}  // namespace
}  // namespace quorvo::sync
