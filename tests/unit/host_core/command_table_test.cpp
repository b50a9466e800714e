/*
 * Exercises the command table's dispatch: a call is looked up by exact name, its arguments are
 * checked against the declared specs, and only then does the body run and reply. The fixture
 * registers five commands whose bodies record that they ran and what they saw, and it counts every
 * reply so each test can check there was exactly one. The tests pin the exact error texts for
 * unknown names, bad arguments and throwing bodies, and how much of a huge input those texts may
 * quote.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/commands/command_table.h"

namespace quorvo::commands {
namespace {

using nlohmann::json;

struct Outcome {
  int replies = 0;
  std::optional<CommandResult> last;
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.add(
        {"save_api_key", {{"key", args::text()}}, [this](const json& a, const Caller&, Reply r) {
           ran = true;
           seen = a;
           r(CommandResult::success());
         }});
    table.add({"proto_sleep", {{"ms", args::u64()}}, [this](const json& a, const Caller&, Reply r) {
                 ran = true;
                 seen = a;
                 r(CommandResult::success());
               }});
    // The third field marks activeId as optional; profiles is a required list whose items must be
    // objects.
    table.add({"update_tray_profiles",
               {{"profiles", args::list(args::object())}, {"activeId", args::i64(), true}},
               [this](const json& a, const Caller&, Reply r) {
                 ran = true;
                 seen = a;
                 r(CommandResult::success());
               }});
    // Throws without replying, so the error reply has to come from the table.
    table.add({"throws", {}, [](const json&, const Caller&, Reply) {
                 throw std::runtime_error("boom");
               }});
    // Throws a message holding its own input, to test the bound on error text that a body builds.
    table.add({"echoes", {{"text", args::text()}}, [](const json& a, const Caller&, Reply) {
                 throw std::runtime_error("cannot use " + a["text"].get<std::string>());
               }});
  }

  Outcome call(const std::string& name, const json& arguments) {
    Outcome out;
    // out is captured by reference and read once dispatch returns, so these tests rely on the
    // reply arriving before dispatch returns.
    table.dispatch(name, arguments, Caller{"main"}, [&out](CommandResult r) {
      ++out.replies;
      out.last = std::move(r);
    });
    return out;
  }

  CommandTable table;
  bool ran = false;
  json seen;
};

TEST_F(CommandTableTest, UnknownNameIsRejectedWithTheNotFoundText) {
  auto out = call("read_log", json::object());
  ASSERT_EQ(out.replies, 1);
  EXPECT_FALSE(out.last->ok);
  EXPECT_EQ(out.last->error, "Command read_log not found");
  // Names are exact: no case folding.
  EXPECT_EQ(call("Proto_Sleep", {{"ms", 1}}).last->error, "Command Proto_Sleep not found");
}

TEST_F(CommandTableTest, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    const char* command;
    json arguments;
    const char* error;
  };
  // Each error names the failing key and the command, then a reason: "invalid type" with the kind
  // and value when the type is wrong, or "invalid value" when the type fits but the range does
  // not, as for -1 against u64. A missing profiles is reported even though activeId is valid.
  const Case cases[] = {
      {"save_api_key", json::object(),
       "invalid args `key` for command `save_api_key`: command save_api_key missing required key "
       "key"},
      {"save_api_key",
       {{"key", 5}},
       "invalid args `key` for command `save_api_key`: invalid type: integer `5`, expected a "
       "string"},
      {"save_api_key",
       {{"key", nullptr}},
       "invalid args `key` for command `save_api_key`: invalid type: null, expected a string"},
      {"proto_sleep",
       {{"ms", -1}},
       "invalid args `ms` for command `proto_sleep`: invalid value: integer `-1`, expected u64"},
      {"proto_sleep",
       {{"ms", 2.5}},
       "invalid args `ms` for command `proto_sleep`: invalid type: floating point `2.5`, expected "
       "u64"},
      {"proto_sleep",
       {{"ms", "100"}},
       "invalid args `ms` for command `proto_sleep`: invalid type: string \"100\", expected u64"},
      {"update_tray_profiles",
       {{"activeId", 3}},
       "invalid args `profiles` for command `update_tray_profiles`: command update_tray_profiles "
       "missing required key profiles"},
      {"update_tray_profiles",
       {{"profiles", "x"}},
       "invalid args `profiles` for command `update_tray_profiles`: invalid type: string \"x\", "
       "expected a sequence"},
      {"update_tray_profiles",
       {{"profiles", json::array()}, {"activeId", 1.5}},
       "invalid args `activeId` for command `update_tray_profiles`: invalid type: floating point "
       "`1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    ran = false;
    auto out = call(c.command, c.arguments);
    ASSERT_EQ(out.replies, 1) << c.error;
    EXPECT_FALSE(out.last->ok);
    EXPECT_EQ(out.last->error, c.error);
    // Validation fails before the body, so ran stays false.
    EXPECT_FALSE(ran) << "the body must not run: " << c.error;
  }
}

TEST_F(CommandTableTest, ValidCallsRunTheBodyWithOnlyDeclaredArguments) {
  auto out = call("save_api_key", {{"key", "sk-1"}, {"other", true}});
  EXPECT_TRUE(out.last->ok);
  EXPECT_TRUE(ran);
  // The undeclared "other" key is stripped; the body sees only declared arguments.
  EXPECT_EQ(seen, json({{"key", "sk-1"}}));

  // Everything from zero to the largest 64-bit unsigned value, 18446744073709551615, is accepted.
  for (json ms : {json(0), json(100), json(18446744073709551615ULL)}) {
    ran = false;
    EXPECT_TRUE(call("proto_sleep", {{"ms", ms}}).last->ok) << ms;
    EXPECT_TRUE(ran);
  }
}

TEST_F(CommandTableTest, OptionalArgumentMissingOrNullIsAbsent) {
  // Missing and null both leave activeId out of what the body sees; only a real integer, here -4,
  // is passed through.
  EXPECT_TRUE(call("update_tray_profiles", {{"profiles", json::array()}}).last->ok);
  EXPECT_FALSE(seen.contains("activeId"));
  EXPECT_TRUE(
      call("update_tray_profiles", {{"profiles", json::array()}, {"activeId", nullptr}}).last->ok);
  EXPECT_FALSE(seen.contains("activeId"));
  EXPECT_TRUE(
      call("update_tray_profiles", {{"profiles", json::array()}, {"activeId", -4}}).last->ok);
  EXPECT_EQ(seen["activeId"], -4);
}

TEST_F(CommandTableTest, ABodyThatThrowsIsAnsweredOnceWithItsText) {
  auto out = call("throws", json::object());
  ASSERT_EQ(out.replies, 1);
  EXPECT_EQ(out.last->error, "boom");
}

TEST_F(CommandTableTest, NonObjectArgumentsCountAsEmpty) {
  // An array where an object belongs is read as no arguments, so the required key is reported
  // missing.
  auto out = call("save_api_key", json::array());
  EXPECT_EQ(out.last->error,
            "invalid args `key` for command `save_api_key`: command save_api_key missing required "
            "key key");
}

TEST_F(CommandTableTest, ErrorsQuoteOnlyTheHeadOfAHugeInput) {
  const std::string huge(10 * 1024 * 1024, 'x');
  const std::string head(kMaxQuotedBytes, 'x');
  // The suffix after the quoted head gives the full size, here 10485760 bytes for the 10 MiB
  // input.
  const std::string whole = "… (" + std::to_string(huge.size()) + " bytes)";
  struct Case {
    std::string name;
    std::string command;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"a string where a number goes",
       "proto_sleep",
       {{"ms", huge}},
       "invalid args `ms` for command `proto_sleep`: invalid type: string \"" + head + "\"" +
           whole + ", expected u64"},
      {"a huge command name", huge, json::object(), "Command " + head + whole + " not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = call(c.command, c.arguments);
    ASSERT_EQ(out.replies, 1);
    EXPECT_EQ(out.last->error, c.error);
  }
  // A body that puts its input into its error: the text the page gets is bounded.
  auto out = call("echoes", {{"text", huge}});
  ASSERT_EQ(out.replies, 1);
  EXPECT_LE(out.last->error.size(), kMaxErrorBytes + 32);
  EXPECT_EQ(out.last->error.rfind("cannot use xxx", 0), 0u);
  // The size in the suffix is the body's whole message: the 11 bytes of "cannot use " plus the
  // 10485760-byte input.
  EXPECT_TRUE(out.last->error.ends_with("… (" + std::to_string(huge.size() + 11) + " bytes)"));
  // Short errors stay as they were.
  EXPECT_EQ(call("echoes", {{"text", "it"}}).last->error, "cannot use it");
}

TEST(QuoteInError, CutsOnACharacterBoundary) {
  // "ж" is two bytes: a cut inside it moves back to its start.
  const std::string text = "ab" + std::string(10, '\0') + "жж";
  EXPECT_EQ(quoteInError("short", 8), "short");
  // "абв" is six bytes; a limit of 3 falls inside "б", so the cut moves back to byte 2 and keeps
  // only "а".
  EXPECT_EQ(quoteInError("абв", 3), "а… (6 bytes)");
  EXPECT_EQ(quoteInError("абв", 4), "аб… (6 bytes)");
  // The text is 16 bytes: 2 letters, 10 NUL bytes kept as ordinary characters, and two "ж" at
  // bytes 12 to 15; a limit of 13 splits the first "ж" and falls back to 12.
  EXPECT_EQ(quoteInError(text, 13), text.substr(0, 12) + "… (16 bytes)");
}

}  // namespace
}  // namespace quorvo::commands
