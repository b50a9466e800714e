/*
 * Tests the bounded JSON readers: a whole-document parse that refuses anything nested past its
 * depth bound, an object reader that drops and names only the members nesting too deep, and a
 * row-list reader that stops at a row limit and strips too-deep members from each row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/json_limits.h"

namespace quorvo {
namespace {

using nlohmann::json;

// Wraps inner in depth levels of arrays; nested(3) is "[[[1]]]", three levels deep.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonLimits, ADocumentDeeperThanTheBoundIsRefusedWhole) {
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {"1", true},
      {nested(16), true},
      {nested(17), false},
      {nested(100000), false},
      {std::string(100000, '['), false},  // cut short as well
      {R"({"a":{"b":)" + nested(14) + "}}", true},
      {R"({"a":{"b":)" + nested(15) + "}}", false},
      {"not json", false},
      {"", false},
  };
  // The cases put the bound at 16 levels: 16 nested arrays are read and 17 are not, and two object
  // levels around 14 arrays reach exactly 16 while 15 arrays pass it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(!parseBoundedJson(c.text).is_discarded(), c.read);
  }
}

TEST(JsonLimits, AnObjectLosesOnlyItsTooDeepMembers) {
  std::vector<std::string> dropped;
  // With a limit of 3, "edge" holds exactly three levels and stays, while "over" adds its own
  // object to three arrays, making four levels, and is dropped; "deep" goes too, and reading goes
  // on to "last".
  auto value = parseObjectDroppingDeepMembers(R"({"keep":"x","deep":)" + nested(100000) +
                                                  R"(,"edge":)" + nested(3) + R"(,"over":{"a":)" +
                                                  nested(3) + R"(},"last":true})",
                                              3, dropped);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value, json::parse(R"({"keep":"x","edge":[[[1]]],"last":true})"));
  EXPECT_EQ(dropped, (std::vector<std::string>{"deep", "over"}));

  // Anything but a complete object, an array included, gives a discarded value, not a partial one.
  for (const char* text : {"[1]", "5", "{", "", "nope"}) {
    dropped.clear();
    EXPECT_TRUE(parseObjectDroppingDeepMembers(text, 3, dropped).is_discarded()) << text;
  }
  EXPECT_TRUE(parseObjectDroppingDeepMembers(nested(100000), 3, dropped).is_discarded());
}

// A list of rows is read no further than one row past the limit, and a row
// keeps everything but the members that nest too deep.
TEST(JsonLimits, ARowListStopsAtTheLimitAndLosesOnlyTooDeepMembers) {
  using Status = RowList::Status;
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxRows;
    Status status;
    std::size_t rows;
  } cases[] = {
      {"within the limit", R"([{"id":"a"},{"id":"b"}])", 2, Status::Rows, 2},
      {"one row too many", R"([{"id":"a"},{"id":"b"},{"id":"c"}])", 2, Status::TooMany, 0},
      {"scalars count as rows", "[1,2,3]", 2, Status::TooMany, 0},
      // Cut short after the row past the limit: the rest is never read.
      {"too many, then broken", R"([{},{},{},{"x":)", 2, Status::TooMany, 0},
      {"empty", "", 5, Status::Rows, 0},
      {"null", "null", 5, Status::Rows, 0},
      {"an empty list", " [ ] ", 5, Status::Rows, 0},
      {"an object", R"({"id":"a"})", 5, Status::NotList, 0},
      {"a number", "5", 5, Status::NotList, 0},
      {"not JSON", "<html>", 5, Status::NotJson, 0},
      {"cut short", R"([{"id":"a"},)", 5, Status::NotJson, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the Rows status carries rows; TooMany returns none, and empty text and null both count
    // as an empty list.
    const auto list = parseRowList(c.text, c.maxRows);
    EXPECT_EQ(list.status, c.status);
    EXPECT_EQ(list.rows.size(), c.rows);
  }

  // Ten million empty rows are not built to find that 200 were asked for.
  std::string flood = "[";
  // Builds 30,000,001 bytes of text: the two brackets, one "{}" and 9,999,999 of ",{}".
  for (int i = 0; i < 10'000'000; ++i) flood += i ? ",{}" : "{}";
  flood += "]";
  EXPECT_EQ(parseRowList(flood, 200).status, Status::TooMany);
}

TEST(JsonLimits, ARowMemberNestedTooDeepIsLeftOutOfItsRowAlone) {
  // Depth counts from the member's own value: "edge" is 64 levels and stays, while "over" is an
  // object around a list around 63 arrays, 65 levels, and is dropped, which puts the member bound
  // at 64.
  const std::string text = R"([{"id":"a","deep":)" + nested(150000) + R"(,"name":"x"},)" +
                           R"({"id":"b","edge":)" + nested(64) + R"(},)" +
                           R"({"id":"c","over":{"list":[)" + nested(63) + R"(]},"n":1},)" +
                           nested(100000) + "]";
  const auto list = parseRowList(text, 10);
  ASSERT_EQ(list.status, RowList::Status::Rows);
  ASSERT_EQ(list.rows.size(), 4u);
  EXPECT_EQ(list.rows[0], json::parse(R"({"id":"a","name":"x"})"));
  EXPECT_EQ(list.rows[1]["edge"], json::parse(nested(64)));
  EXPECT_EQ(list.rows[2], json::parse(R"({"id":"c","n":1})"));
  const std::vector<std::pair<std::size_t, std::string>> dropped = {{0, "deep"}, {2, "over"}};
  // Each dropped member is listed as its row index paired with its name.
  EXPECT_EQ(list.dropped, dropped);
  // A row that is no object is cut at the same depth, so copying it is safe.
  const json copy = list.rows[3];
  EXPECT_TRUE(copy.is_array());
}

}  // namespace
}  // namespace quorvo
