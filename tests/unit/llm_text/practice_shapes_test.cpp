/*
 * Checks the practice response shapes. judgeShape is built from one learner answer and checks a
 * judge answer against it. explanationShape trims each teaching note's example or removes it, and
 * composeResultShape requires at least one gap. Each test runs shape::validate on a shape's root,
 * then reads the ok flag, the cleaned value or the paths of the issues.
 */
#include "core/llm/text/shapes/practice_shapes.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

using nlohmann::json;
using shape::pathText;

// Turns each issue's path into text with pathText, in issue order, so a test can compare where
// validation failed with a plain list of strings.
std::vector<std::string> paths(const ValidationResult& r) {
  std::vector<std::string> out;
  for (const auto& issue : r.issues) out.push_back(pathText(issue.path));
  return out;
}

TEST(PracticeShapes, JudgeAnswerIsCheckedAgainstTheLearnerAnswer) {
  const auto judge = judgeShape("Eu vai ao mercado");
  const auto wrong = json::parse(R"({"verdict":"wrong",
    "errors":[{"original":"vai","fixed":"vou","category":"grammar","explanation":" Person. "}],
    "deviation":{"category":"grammar","original":"vai","fixed":"vou","isNewPattern":true}})");
  // The annotation "vai" occurs in the learner answer "Eu vai ao mercado", so this passes. The
  // explanation " Person. " comes back trimmed.
  const auto ok = shape::validate(judge.root, wrong);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.value["errors"][0]["explanation"], "Person.");

  auto notASpan = wrong;
  // "vamos" is not in the learner answer. The test expects exactly one issue, at the error's
  // original, even though deviation.original was changed to "vamos" too.
  notASpan["errors"][0]["original"] = "vamos";
  notASpan["deviation"]["original"] = "vamos";
  auto r = shape::validate(judge.root, notASpan);
  EXPECT_EQ(paths(r), std::vector<std::string>{"errors.0.original"});
  EXPECT_EQ(r.issues[0].message, "annotation is not a learner-answer span");

  auto mismatch = wrong;
  // The deviation now says "fui" while its matching error still says "vou". The issue is reported
  // on the deviation object as a whole, not on its fixed member.
  mismatch["deviation"]["fixed"] = "fui";
  EXPECT_EQ(paths(shape::validate(judge.root, mismatch)), std::vector<std::string>{"deviation"});

  auto noVerdict = wrong;
  noVerdict.erase("verdict");
  EXPECT_EQ(paths(shape::validate(judge.root, noVerdict)), std::vector<std::string>{"verdict"});

  // A "wrong" verdict with an empty error list and no deviation fails.
  EXPECT_FALSE(shape::validate(judge.root, json::parse(R"({"verdict":"wrong","errors":[]})")).ok);
  // An "equivalent" verdict passes with no errors. The value it returns has no deviation, even
  // though the answer sent one.
  const auto equivalent = shape::validate(
      judge.root,
      json::parse(R"({"verdict":"equivalent","errors":[],"deviation":{"category":"x"}})"));
  ASSERT_TRUE(equivalent.ok);
  EXPECT_FALSE(equivalent.value.contains("deviation"));
  // An "indeterminate" verdict that still carries an error fails.
  EXPECT_FALSE(shape::validate(judge.root,
                               json::parse(R"({"verdict":"indeterminate","errors":[{"original":"",
        "fixed":"x","category":"meaning","explanation":"y"}]})"))
                   .ok);
  // Missing content: an empty original is allowed; a blank one is not.
  auto missing = wrong;
  // With no deviation at all, a "wrong" answer whose error has an empty original passes. The next
  // step shows that a whitespace-only original does not.
  missing.erase("deviation");
  missing["errors"][0]["original"] = "";
  EXPECT_TRUE(shape::validate(judge.root, missing).ok);
  missing["errors"][0]["original"] = "  ";
  EXPECT_FALSE(shape::validate(judge.root, missing).ok);
}

TEST(PracticeShapes, TeachingNotesKeepOnlySentenceExamples) {
  const auto answer = json::parse(R"({"teachingFeedback":[
    {"original":"vai","fixed":"vou","explanation":"Person.","example":" Eu vou já. ",
     "exampleTranslation":"I'm going now."},
    {"original":"","fixed":"a","explanation":"Article.","example":"no ending",
     "exampleTranslation":"Fine."}]})");
  const auto r = shape::validate(explanationShape().root, answer);
  ASSERT_TRUE(r.ok);
  // The first note's padded example comes back trimmed to "Eu vou já.".
  EXPECT_EQ(r.value["teachingFeedback"][0]["example"], "Eu vou já.");
  // "no ending" is not accepted as an example sentence. Both the example and its translation are
  // removed, but the note stays and validation still passes.
  EXPECT_FALSE(r.value["teachingFeedback"][1].contains("example"));
  EXPECT_FALSE(r.value["teachingFeedback"][1].contains("exampleTranslation"));
  // An empty teachingFeedback list fails the whole explanation.
  EXPECT_FALSE(
      shape::validate(explanationShape().root, json{{"teachingFeedback", json::array()}}).ok);
  // A closing quote after the final period still counts as a sentence. A line break, or a string
  // with only dots, does not.
  EXPECT_TRUE(isExampleSentence("He said “yes.”"));
  EXPECT_FALSE(isExampleSentence("Two\nlines."));
  EXPECT_FALSE(isExampleSentence("..."));
}

TEST(PracticeShapes, ComposeNeedsAGap) {
  // A sentence with no gaps fails. One gap with lemma, surface and translation is enough to pass.
  EXPECT_FALSE(shape::validate(composeResultShape().root,
                               json{{"sentence", "Ich esse."}, {"gaps", json::array()}})
                   .ok);
  EXPECT_TRUE(shape::validate(composeResultShape().root,
                              json::parse(R"({"sentence":"Ich esse einen Apfel.","gaps":[
                                {"lemma":"Apfel","surface":"Apfel","translation":"apple"}]})"))
                  .ok);
}

}  // namespace
}  // namespace quorvo::llm::text
