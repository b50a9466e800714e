#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/json_limits.h"

namespace quorvo {
namespace {

using nlohmann::json;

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(!parseBoundedJson(c.text).is_discarded(), c.read);
  }
}

TEST(JsonLimits, AnObjectLosesOnlyItsTooDeepMembers) {
  std::vector<std::string> dropped;
  auto value = parseObjectDroppingDeepMembers(R"({"keep":"x","deep":)" + nested(100000) +
                                                  R"(,"edge":)" + nested(3) + R"(,"over":{"a":)" +
                                                  nested(3) + R"(},"last":true})",
                                              3, dropped);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value, json::parse(R"({"keep":"x","edge":[[[1]]],"last":true})"));
  EXPECT_EQ(dropped, (std::vector<std::string>{"deep", "over"}));

  for (const char* text : {"[1]", "5", "{", "", "nope"}) {
    dropped.clear();
    EXPECT_TRUE(parseObjectDroppingDeepMembers(text, 3, dropped).is_discarded()) << text;
  }
  EXPECT_TRUE(parseObjectDroppingDeepMembers(nested(100000), 3, dropped).is_discarded());
}

}  // namespace
}  // namespace quorvo
