/*
 * Ties the prompt builders to the response shapes. For each operation, templateMembers of its
 * template must equal memberTree of its shape, apart from the stated exceptions. It also pins
 * every rendered JSON schema to a snapshot file named by the compile-time macro
 * QUORVO_SCHEMA_SNAPSHOT, and checks exact text in the correction and practice prompts. The #error
 * stops the build when the macro is not defined.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/llm/text/prompts/correction_prompts.h"
#include "core/llm/text/prompts/practice_prompts.h"
#include "core/llm/text/shapes/correction_shapes.h"
#include "core/llm/text/shapes/practice_shapes.h"

#ifndef QUORVO_SCHEMA_SNAPSHOT
#error "QUORVO_SCHEMA_SNAPSHOT must name the schema snapshot"
#endif

namespace quorvo::llm::text {
namespace {

using nlohmann::json;

// Substring test, so prompt checks can look for one phrase inside a long prompt.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Prompts, TemplatesDescribeTheirShapes) {
  // Member tree of a shape's root, the form templateMembers is compared with.
  const auto shapeMembers = [](const shape::ResponseShape& s) { return shape::memberTree(s.root); };
  EXPECT_EQ(templateMembers(checkTemplate("en")), shapeMembers(checkResultShape()));
  EXPECT_EQ(templateMembers(lookupTemplate("en", "de")), shapeMembers(lookupResultShape()));
  EXPECT_EQ(templateMembers(composeTemplate("en", "de")), shapeMembers(composeResultShape()));
  EXPECT_EQ(templateMembers(vocabBatchTemplate("de")), shapeMembers(vocabBatchShape()));
  // judgeShape takes the learner answer; "x" here gives the same member tree the judge template
  // describes.
  EXPECT_EQ(templateMembers(judgeTemplate("en", "pt-PT")), shapeMembers(judgeShape("x")));
  EXPECT_EQ(templateMembers(explainTemplate("en", "de")), shapeMembers(explanationShape()));
  // The chat answer's learner correction is described by the appended learner-correction text.
  auto ask = shapeMembers(askResultShape());
  // learnerCorrection is erased from the expected tree before the compare, since the chat template
  // itself does not describe it.
  ask.erase("learnerCorrection");
  EXPECT_EQ(templateMembers(chatTemplate("en", "de")), ask);
  // The exercise template leaves the notes' optional examples out.
  auto exercise = shapeMembers(exerciseMaterialsShape());
  // Takes the nested entry for the notes under materials, then sentences, by reference, so the two
  // erases change the tree compared below.
  auto& note = exercise["materials"]["sentences"]["teachingFeedback"];
  note.erase("example");
  note.erase("exampleTranslation");
  EXPECT_EQ(templateMembers(exerciseTemplate("de", "en")), exercise);
}

// Every rendered schema is pinned, member order included (the order is what the model sees); set
// QUORVO_UPDATE_SNAPSHOT=1 to rewrite the snapshot after an intended change of a shape.
TEST(Prompts, RenderedSchemasAreStable) {
  // ordered_json keeps insertion order, both for these keys and for the members inside each
  // schema. Comparing dump(2) text therefore checks member order and layout as well as content.
  const nlohmann::ordered_json schemas{
      {"check", checkResultShape().schema()},          {"ask", askResultShape().schema()},
      {"lookup", lookupResultShape().schema()},        {"compose", composeResultShape().schema()},
      {"exercise", exerciseMaterialsShape().schema()}, {"explain", explanationShape().schema()},
      {"judge", judgeShape("answer").schema()},        {"vocab_batch", vocabBatchShape().schema()}};
  // When the variable is set, the snapshot is rewritten first and read back below. The temporary
  // ofstream closes at the end of its statement, so the file is complete before the ifstream opens
  // it.
  if (std::getenv("QUORVO_UPDATE_SNAPSHOT") != nullptr) {
    std::ofstream(QUORVO_SCHEMA_SNAPSHOT) << schemas.dump(2) << "\n";
  }
  std::ifstream in(QUORVO_SCHEMA_SNAPSHOT);
  // A missing snapshot stops the test here and prints the path it looked for.
  ASSERT_TRUE(in) << QUORVO_SCHEMA_SNAPSHOT;
  EXPECT_EQ(nlohmann::ordered_json::parse(in).dump(2), schemas.dump(2));
}

TEST(Prompts, CorrectionPrompts) {
  const auto check = checkSystemPrompt("ru");
  // The check prompt for Russian explanations names no learning language, and building it twice
  // gives the same text.
  EXPECT_FALSE(contains(check, "German"));
  EXPECT_EQ(check, checkSystemPrompt("ru"));  // one check prompt for every profile
  // The explanation language is named in full and in capitals, "RUSSIAN", from the code "ru".
  EXPECT_TRUE(contains(check, "in RUSSIAN"));
  EXPECT_TRUE(
      check.ends_with("Respond ONLY with the JSON object, no markdown fences or extra text.\n"));
  // The user text is passed on untrimmed, leading and trailing spaces included, after a fixed
  // instruction and a blank line.
  EXPECT_EQ(checkUserPrompt(" I has a cat "), "Correct the following text:\n\n I has a cat ");
  EXPECT_EQ(composeUserPrompt("Ich {apple}"),
            "Resolve the {braced} words and finish this sentence:\n\nIch {apple}");

  // A chat check request for a "pt-PT" profile with Russian explanations.
  const auto system = chatSystemPrompt("ru", "pt-PT") + checkDirective("pt-PT") +
                      learnerCorrectionText("pt-PT", "ru");
  // The chat prompt names "pt-PT" as European Portuguese, and "ru" as "Russian" in plain case. The
  // check directive and learner-correction text below use the raw codes "pt-PT" and "ru".
  EXPECT_TRUE(contains(system, "European Portuguese tutor"));
  EXPECT_TRUE(contains(system, "in Russian"));
  EXPECT_TRUE(contains(system,
                       "\nThis is an explicit Check my text request for the learner's own "
                       "pt-PT text. Prioritize a clear correction and explanation."));
  EXPECT_TRUE(contains(system, "\nAdd learnerCorrection: null or {status: \"definite\""));
  EXPECT_TRUE(contains(system, "learner-authored span in pt-PT"));
  EXPECT_TRUE(contains(system, "an explanation in ru."));
  EXPECT_EQ(translateDirective("de", "en"),
            "\nThis is a fixed TRANSLATE operation. Translate the learner's input into de; return "
            "a direct translation in a neutral variant and a concise explanation in en.");

  // With no level given, the lookup prompt falls back to the phrase "the learner's current level".
  // Passing "B1" puts that level in its place.
  EXPECT_TRUE(contains(lookupSystemPrompt("en", "de"), "level the learner's current level"));
  EXPECT_TRUE(contains(lookupSystemPrompt("en", "de", "B1"), "level B1,"));
  // The selection is sent as a JSON object, so its quotes and line break are escaped by JSON
  // rather than passed raw.
  EXPECT_EQ(lookupUserPrompt("say \"hi\"\nnow"),
            R"({"type":"quoted_lookup_selection","selection":"say \"hi\"\nnow"})");

  // Two turns become four messages, each a user message followed by an assistant one. The
  // assistant content is the compact dump of the stored answer. A lookup turn's user text is
  // wrapped in the same quoted_lookup_selection object as lookupUserPrompt.
  const std::vector<ChatTurn> turns = {{"How do I say hi?", "ask", json{{"reply", "Hallo"}}},
                                       {"Tschüss", "lookup", json{{"reply", "bye"}}}};
  const auto history = chatHistoryMessages(turns);
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0], (PromptMessage{"user", "How do I say hi?"}));
  EXPECT_EQ(history[1], (PromptMessage{"assistant", R"({"reply":"Hallo"})"}));
  EXPECT_EQ(history[2].content, R"({"type":"quoted_lookup_selection","selection":"Tschüss"})");
  EXPECT_EQ(history[3].role, "assistant");
}

TEST(Prompts, PracticePrompts) {
  // The item count, the language named from "de" as German, and the items numbered from 1 in the
  // order given.
  EXPECT_EQ(vocabBatchUserPrompt({"apple", "to run", "good luck"}, "de"),
            "Translate each of the following 3 items into German, keeping them in order — one "
            "translation per item:\n\n1. apple\n2. to run\n3. good luck");
  const auto exercise = exerciseSystemPrompt("pt-BR", "A2", "en");
  EXPECT_TRUE(contains(exercise, "Brazilian Portuguese language exercise generator"));
  EXPECT_TRUE(contains(exercise, "at A2 level"));
  // Only the first 60 characters are compared; the line below checks the numbered pattern list at
  // the end.
  EXPECT_EQ(exerciseUserPrompt({"grammar: a", "Chat source: b"}, 5, "de").substr(0, 60),
            "Generate 5 practice sentences IN German for each of the foll");
  EXPECT_TRUE(exerciseUserPrompt({"grammar: a", "Chat source: b"}, 5, "de")
                  .ends_with("Patterns:\n1. grammar: a\n2. Chat source: b"));
  // Unlike the check prompt, the explanation prompt has no "Respond ONLY" JSON-only closing line.
  EXPECT_FALSE(contains(explainSystemPrompt("en", "de"), "Respond ONLY"));
  EXPECT_TRUE(contains(judgeSystemPrompt("ru", "pt-PT"), "in EUROPEAN PORTUGUESE"));

  // Only some fields are set. The rule being practiced and the source meaning stay unset and
  // render as "(none supplied)" and "(not available)". The learner sentence context line shows "Eu
  // vai", which is the learner's answer, not the sentenceContext field "Eu vou".
  JudgePromptFields fields;
  fields.exerciseType = "translate";
  fields.targetLang = "pt-PT";
  fields.taskPrompt = "Translate: I am going";
  fields.sentenceContext = "Eu vou";
  fields.expectedAnswerUnit = "vou";
  fields.referenceAnswer = "Eu vou";
  fields.userAnswer = "Eu vai";
  const auto user = judgeUserPrompt(fields);
  EXPECT_TRUE(contains(user, "Target regional language: European Portuguese\n"));
  EXPECT_TRUE(contains(user, "Rule being practiced: (none supplied)\n"));
  EXPECT_TRUE(contains(user, "Source meaning: (not available)\n"));
  EXPECT_TRUE(contains(user, "Learner sentence context: Eu vai\n"));
  EXPECT_TRUE(
      user.ends_with("\n\nDecide whether the learner's answer is contextually equivalent "
                     "to the reference answer. Return indeterminate rather than guessing "
                     "when this context is insufficient; otherwise explain each definite "
                     "substantive error."));
  // An unset source meaning prints the placeholder, but one set to an empty string prints nothing
  // after the label.
  fields.sourceMeaning = "";
  EXPECT_TRUE(contains(judgeUserPrompt(fields), "Source meaning: \n"));  // empty stays empty
}

}  // namespace
}  // namespace quorvo::llm::text
