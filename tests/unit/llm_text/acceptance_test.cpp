/*
 * Tests acceptCorrectionErrors, acceptLearnerCorrection, quotedPassages and answerTexts. The first
 * two tests are tables: each row feeds one case through the function and prints the row's name on
 * failure. acceptCorrectionErrors keeps or refuses a checker result against the input text.
 * acceptLearnerCorrection decides whether a JSON correction belongs to the learner's own message
 * for the given operation. The last two tests pin the quote-splitting rule and the order in which
 * an answer is flattened into texts.
 */
#include "core/llm/text/acceptance.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

using nlohmann::json;

// Builds a CheckResult whose first member is empty, whose confidence is 0.9 and whose last member
// is empty; the table compares only corrected, errors and confidence.
CheckResult checkOf(std::string corrected, std::vector<CorrectionError> errors) {
  return {"", std::move(corrected), std::move(errors), 0.9, {}};
}

const CorrectionError kHasHave{"has", "have", "grammar", "Use have with I."};

TEST(AcceptCorrectionErrors, Table) {
  struct Case {
    const char* name;
    const char* input;
    CheckResult result;
    std::optional<std::vector<CorrectionError>> kept;  // nothing: refused
  };
  // A style-category error: next to a grammar error the table expects it dropped, and alone it
  // makes the whole result refused.
  const CorrectionError style{"a cat", "one cat", "style", "Smoother."};
  // Rows show that a change only in capitalisation or a lone final period is refused, while a
  // changed question mark is kept. The original is looked up case-sensitively in the input. A
  // blank explanation, input or corrected text refuses everything.
  const Case cases[] = {
      {"accepted unchanged", "I has a cat", checkOf("I have a cat", {kHasHave}),
       std::vector<CorrectionError>{kHasHave}},
      {"style dropped", "I has a cat", checkOf("I have a cat", {kHasHave, style}),
       std::vector<CorrectionError>{kHasHave}},
      {"only style", "I has a cat", checkOf("I have one cat", {style}), std::nullopt},
      {"same words", "paris is big",
       checkOf("Paris is big", {{"paris", "Paris", "grammar", "Cap."}}), std::nullopt},
      {"significant punctuation", "Is it ready.",
       checkOf("Is it ready?", {{"Is it ready.", "Is it ready?", "punctuation", "A question."}}),
       std::vector<CorrectionError>{
           {"Is it ready.", "Is it ready?", "punctuation", "A question."}}},
      {"final period only", "Hello", checkOf("Hello.", {{"Hello", "Hello.", "punctuation", "P."}}),
       std::nullopt},
      {"original not in input (case)", "I has a cat",
       checkOf("I have a cat", {{"Has", "have", "grammar", "x"}}), std::nullopt},
      {"fixed not in corrected", "I has a cat", checkOf("I got a cat", {kHasHave}), std::nullopt},
      {"blank explanation", "I has a cat",
       checkOf("I have a cat", {{"has", "have", "grammar", " "}}), std::nullopt},
      {"blank input", "  ", checkOf("I have a cat", {kHasHave}), std::nullopt},
      {"blank corrected", "I has a cat", checkOf(" ", {kHasHave}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto accepted = acceptCorrectionErrors(c.input, c.result);
    // ASSERT stops at the first disagreement about acceptance, so a wrong refusal never reaches
    // the dereference of kept below.
    ASSERT_EQ(accepted.has_value(), c.kept.has_value()) << c.name;
    if (accepted) {
      EXPECT_EQ(accepted->errors, *c.kept) << c.name;
      // Only the error list is filtered; corrected text and confidence pass through unchanged.
      EXPECT_EQ(accepted->corrected, c.result.corrected) << c.name;
      EXPECT_EQ(accepted->confidence, c.result.confidence) << c.name;
    }
  }
}

// Builds the JSON shape acceptLearnerCorrection reads; status defaults to "definite", the only
// status the table accepts.
json correction(const char* original, const char* corrected, json errors,
                const char* status = "definite") {
  return {{"status", status}, {"original", original}, {"corrected", corrected}, {"errors", errors}};
}

// Category and explanation are fixed and non-blank, so rows are refused only for the reason their
// name gives.
json error(const char* original, const char* fixed) {
  return {{"original", original},
          {"fixed", fixed},
          {"category", "grammar"},
          {"explanation", "Agreement."}};
}

TEST(AcceptLearnerCorrection, Table) {
  const auto hasCat =
      correction("I has a cat", "I have a cat", json::array({error("has", "have")}));
  struct Case {
    const char* name;
    const char* message;
    const char* operation;
    json learnerCorrection;
    // Earlier texts; the "assistant wrote it" row is refused because one of them already contains
    // the original.
    std::vector<std::string> earlier;
    bool accepted;
  };
  const Case cases[] = {
      {"own message", "I has a cat and a dog", "ask", hasCat, {}, true},
      {"translation request", "Can you translate I has a cat", "ask", hasCat, {}, false},
      {"russian translation request", "Переведи: I has a cat", "ask", hasCat, {}, false},
      {"look-up", "I has a cat", "lookup", hasCat, {}, false},
      {"compose braces",
       "I has a {кошка}",
       "check",
       correction("I has a", "I have a", json::array({error("has", "have")})),
       {},
       false},
      {"equivalent",
       "I has a cat",
       "ask",
       correction("I has a cat", "I have a cat", json::array({error("has", "have")}), "equivalent"),
       {},
       false},
      {"uncertain",
       "I has a cat",
       "ask",
       correction("I has a cat", "I have a cat", json::array({error("has", "have")}), "uncertain"),
       {},
       false},
      {"assistant wrote it", "I has a cat", "ask", hasCat, {"Say: I has a cat? No."}, false},
      {"quoted", "My friend wrote \"I has a cat\" yesterday", "ask", hasCat, {}, false},
      {"guillemets", "Он написал «I has a cat»", "ask", hasCat, {}, false},
      {"not in message", "I have a dog", "ask", hasCat, {}, false},
      {"invalid shape", "I has a cat", "ask", json{{"status", "definite"}}, {}, false},
      {"null", "I has a cat", "ask", nullptr, {}, false},
      {"a request itself",
       "Please check I has a cat",
       "check",
       correction("Please check I has a cat", "Please check I have a cat",
                  json::array({error("has", "have")})),
       {},
       false},
      // Apostrophes inside words are no quote marks: the learner's own error stands.
      {"apostrophes in words",
       "I don't knows why it's late",
       "ask",
       correction("I don't knows why it's late", "I don't know why it's late",
                  json::array({error("knows", "know")})),
       {},
       true},
      {"typographic apostrophes",
       "I don’t knows why it’s late",
       "ask",
       correction("I don’t knows why it’s late", "I don’t know why it’s late",
                  json::array({error("knows", "know")})),
       {},
       true},
      {"single-quoted passage still counts",
       "He said 'I has a cat' to me",
       "ask",
       hasCat,
       {},
       false},
  };
  for (const auto& c : cases) {
    const auto accepted =
        acceptLearnerCorrection(c.message, c.operation, c.learnerCorrection, c.earlier);
    EXPECT_EQ(accepted.has_value(), c.accepted) << c.name;
  }
  // Called with three arguments, so the earlier-texts parameter has a default.
  const auto accepted = acceptLearnerCorrection("I has a cat", "check", hasCat);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->original, "I has a cat");
  EXPECT_EQ(accepted->result.corrected, "I have a cat");
  // The learner JSON carries no perceived text or confidence, so the accepted result leaves them
  // empty.
  EXPECT_EQ(accepted->result.perceived, "");
  EXPECT_EQ(accepted->result.confidence, std::nullopt);
}

TEST(AcceptLearnerCorrection, QuotedPassages) {
  // Apostrophes inside words open no passage, but curly double quotes and straight single quotes
  // do, and passages come back in order of appearance.
  EXPECT_EQ(quotedPassages("I don't knows why it's late"), std::vector<std::string>{});
  EXPECT_EQ(quotedPassages("She said “don't go” and 'it's fine'"),
            (std::vector<std::string>{"don't go", "it's fine"}));
}

TEST(AnswerTexts, OrderAndEmptyTextsLeftOut) {
  AskResult answer;
  answer.reply = "reply";
  answer.translation = "";
  answer.learningUnit = PracticeCandidate{"unit", ""};
  answer.notes = "notes";
  // Each variant's first member ("neutral", "formal") is not among the expected texts; its other
  // members follow in order, with nullopt and empty ones left out.
  answer.variants = {{"neutral", "v1", "t1", std::nullopt, "warm"}, {"formal", "v2", {}, "n2", {}}};
  // Reply, learning-unit text, notes, then variant texts; the empty translation and the unit's
  // empty meaning are skipped.
  EXPECT_EQ(answerTexts(answer),
            (std::vector<std::string>{"reply", "unit", "notes", "v1", "t1", "warm", "v2", "n2"}));
}

}  // namespace
}  // namespace quorvo::llm::text
