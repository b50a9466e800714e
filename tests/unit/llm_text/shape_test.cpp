/*
 * Checks the shape validator through the correction shapes. validate keeps named members, fills
 * defaults, drops unnamed members, reports each issue at the path where it failed, and replaces
 * bad optional values with fallbacks. schema() renders a draft-07 JSON schema that lists as
 * required only members with neither a default nor a fallback. Member order in the schema follows
 * the shape's order.
 */
#include "core/llm/text/shapes/shape.h"

#include <gtest/gtest.h>

#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::llm::text {
namespace {

using nlohmann::json;
using shape::pathText;

// Paths of the issues as text, in the order validate reports them.
std::vector<std::string> issuePaths(const ValidationResult& result) {
  std::vector<std::string> paths;
  for (const auto& issue : result.issues) paths.push_back(pathText(issue.path));
  return paths;
}

// A valid check answer with two unnamed members, "extra" inside an error and "unnamed" at the top,
// and no suggestions. One parse therefore covers both dropping and defaulting.
const json kCheck = json::parse(R"({
  "perceived": "I have a cat.", "corrected": "I have a cat",
  "errors": [{"original": "has", "fixed": "have", "category": "grammar", "explanation": "x",
              "extra": "dropped"}],
  "confidence": 0.9, "unnamed": true})");

TEST(Shape, ValidatesFillsDefaultsAndDropsUnnamedMembers) {
  const auto result = shape::validate(checkResultShape().root, kCheck);
  ASSERT_TRUE(result.ok);
  EXPECT_FALSE(result.value.contains("unnamed"));
  EXPECT_FALSE(result.value["errors"][0].contains("extra"));
  EXPECT_EQ(result.value["suggestions"], json::array());
  // The validator handed to the model call gives the same answer.
  EXPECT_TRUE(checkResultShape().validator()(kCheck).ok);
}

TEST(Shape, IssuesCarryThePathOfTheFailure) {
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> paths;
  };
  auto missingCorrected = kCheck;
  missingCorrected.erase("corrected");
  auto badCategory = kCheck;
  badCategory["errors"][0]["category"] = "spelling";
  auto notNumber = kCheck;
  notNumber["confidence"] = "high";
  // An answer that is not an object is reported at the empty path, meaning the root.
  const Case cases[] = {
      {"missing member", missingCorrected, {"corrected"}},
      {"bad enum in a list", badCategory, {"errors.0.category"}},
      {"wrong type", notNumber, {"confidence"}},
      {"not an object", json::array(), {""}},
  };
  for (const auto& c : cases) {
    const auto result = shape::validate(checkResultShape().root, c.answer);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(issuePaths(result), c.paths) << c.name;
  }
}

TEST(Shape, LearnerCorrectionRulesFailTheWholeChatAnswer) {
  json errors = json::array();
  // 31 errors is one more than the limit of 30 that the schema test below reads as maxItems.
  for (int i = 0; i < 31; ++i) {
    errors.push_back({{"original", "has"},
                      {"fixed", "have"},
                      {"category", "grammar"},
                      {"explanation", "agreement"}});
  }
  json answer{{"reply", "Sure."},
              {"learnerCorrection",
               {{"status", "definite"},
                {"original", "I has"},
                {"corrected", "I have"},
                {"errors", errors}}}};
  const auto tooMany = shape::validate(askResultShape().root, answer);
  EXPECT_FALSE(tooMany.ok);
  // The over-long list fails the whole chat answer, with one issue at learnerCorrection.errors.
  EXPECT_EQ(issuePaths(tooMany), std::vector<std::string>{"learnerCorrection.errors"});

  // Removing one error leaves exactly 30, the limit, which passes. The padded original comes back
  // trimmed.
  errors.erase(errors.begin());
  answer["learnerCorrection"]["errors"] = errors;
  answer["learnerCorrection"]["original"] = "  I has  ";
  const auto ok = shape::validate(askResultShape().root, answer);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.value["learnerCorrection"]["original"], "I has");  // trimmed
  EXPECT_EQ(ok.value["variants"], json::array());

  // A null learnerCorrection is accepted, matching the schema's anyOf with a null branch. An empty
  // learningUnit object is filled with empty text and meaning.
  answer["learnerCorrection"] = nullptr;
  answer["learningUnit"] = json::object();
  const auto withNull = shape::validate(askResultShape().root, answer);
  ASSERT_TRUE(withNull.ok);
  EXPECT_EQ(withNull.value["learningUnit"], (json{{"text", ""}, {"meaning", ""}}));
  // An empty reply fails, even though every other member here could be filled by default.
  EXPECT_FALSE(shape::validate(askResultShape().root, json{{"reply", ""}}).ok);
}

TEST(Shape, LookupFallBacks) {
  json answer{{"operation", "lookup"},
              {"selection", "bom dia"},
              {"reply", "A greeting."},
              {"translation", "good morning"},
              {"practiceCandidates", "not a list"}};
  // A string where a list belongs does not fail. practiceCandidates falls back to an empty list.
  auto result = shape::validate(lookupResultShape().root, answer);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value["practiceCandidates"], json::array());

  // Fallbacks apply item by item and member by member. The item 7 becomes an object with empty
  // text and meaning. In the second item the numeric text becomes "" while the valid meaning "dia"
  // is kept.
  answer["practiceCandidates"] = json::array({7, json{{"text", 3}, {"meaning", "dia"}}});
  result = shape::validate(lookupResultShape().root, answer);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value["practiceCandidates"],
            json::parse(R"([{"text":"","meaning":""},{"text":"","meaning":"dia"}])"));

  answer.erase("practiceCandidates");
  EXPECT_TRUE(shape::validate(lookupResultShape().root, answer).ok);

  // operation is a constant, so any other value fails at that path.
  answer["operation"] = "ask";
  EXPECT_EQ(issuePaths(shape::validate(lookupResultShape().root, answer)),
            std::vector<std::string>{"operation"});
  answer["operation"] = "lookup";
  // A whitespace-only reply counts as empty and fails.
  answer["reply"] = "   ";
  EXPECT_EQ(issuePaths(shape::validate(lookupResultShape().root, answer)),
            std::vector<std::string>{"reply"});
}

TEST(Shape, SchemaRequiresOnlyMembersWithoutDefaultOrFallBack) {
  const auto schema = lookupResultShape().schema();
  EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
  // variants and practiceCandidates have a default or fallback, so they are left out of the
  // required list.
  EXPECT_EQ(schema["required"], json::array({"operation", "selection", "reply", "translation"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["operation"]["const"], "lookup");
  EXPECT_EQ(schema["properties"]["variants"]["default"], json::array());
  const auto ask = askResultShape().schema();
  EXPECT_EQ(ask["properties"]["learnerCorrection"]["anyOf"][1], (json{{"type", "null"}}));
  EXPECT_EQ(ask["properties"]["learnerCorrection"]["anyOf"][0]["properties"]["errors"]["maxItems"],
            30);
}

TEST(Shape, SchemaListsMembersInTheShapesOrder) {
  const auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  const auto check = checkResultShape().schema();
  // suggestions comes last, as in the shape, even though it is filled by default.
  EXPECT_EQ(keys(check["properties"]), (std::vector<std::string>{"perceived", "corrected", "errors",
                                                                 "confidence", "suggestions"}));
  EXPECT_EQ(keys(check["properties"]["errors"]["items"]["properties"]),
            (std::vector<std::string>{"original", "fixed", "category", "explanation"}));
  // The top-level keys of the schema are in a fixed order too, not sorted.
  EXPECT_EQ(keys(check), (std::vector<std::string>{"$schema", "type", "properties", "required",
                                                   "additionalProperties"}));
}

}  // namespace
}  // namespace quorvo::llm::text
