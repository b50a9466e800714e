/*
 * Checks three pieces of the chat code against fixed inputs. visibleUsageNote decides whether a
 * model's usage note is shown next to its reply, and normalizedForNote is the text form it
 * compares. launchFromSavedChat turns a saved chat's answers into practice options.
 * chatHistoryMessages replays earlier turns to the model. Every test only feeds literal inputs and
 * compares outputs, so the tests share no state and can run in any order.
 */
#include "core/chat/usage_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chat/saved_chat_launch.h"
#include "core/llm/text/prompts/correction_prompts.h"

namespace quorvo::chat {
namespace {

using nlohmann::json;

// A note is kept only when it is non-blank, not a copy of the reply (either way round), not led by
// praise and not pointing at the interface. Praise words followed by a letter, as in "Great
// questions" or "Well-doneness", do not count as praise.
TEST(UsageNote, ShownOnlyWhenItAddsAUsageRule) {
  struct Row {
    std::string note;
    std::string reply;
    bool shown;
  };
  // The all-caps row matches this reply once case and the final "!" are dropped and the quotes
  // around the German phrase are removed.
  const std::string reply = "\"Ich habe Hunger\" means you are hungry.";
  const std::vector<Row> rows = {
      {"  In Austria people also say \"Ich hab an Hunger\".  ", reply, true},
      {"", reply, false},
      {"   ", reply, false},
      // repeats the reply, or the reply repeats it (after NFKC, case and punctuation)
      {"ICH HABE HUNGER means you are hungry!", reply, false},
      {"ｉｃｈ ｈａｂｅ ｈｕｎｇｅｒ", reply, false},
      {"Hunger", "Hunger", false},
      // praise at the start, followed by a stop, comma, colon, blank, hyphen or the end
      {"Great question! Use the dative here.", reply, false},
      {"nice work", reply, false},
      {"Well done - the word order is right.", reply, false},
      {"Excellent question: the article is masculine.", reply, false},
      {"Отличный вопрос, это дательный падеж.", reply, false},
      {"Молодец!", reply, false},
      {"Great questions follow from curiosity about the dative.", reply, true},
      {"Well-doneness of steak is \"durch\".", reply, true},
      // pointing at the interface
      {"Tap the bookmark icon to save it for later.", reply, false},
      {"Use the button below to look up more words.", reply, false},
      {"You can look   it up in any dictionary.", reply, false},
      {"Save this word to practise it.", reply, false},
      {"save the phrase for later", reply, false},
      {"Save answer when you like it.", reply, false},
      {"A quick lookup shows it is masculine.", reply, false},
      {"Practice now with the flashcards.", reply, false},
      {"Сохрани это выражение.", reply, false},
      {"Можно сохранить на потом.", reply, false},
      {"Перейди к разбору ошибок.", reply, false},
      {"Use the dative after \"mit\", it saves you a mistake.", reply, true},
      {"Use the genitive in formal writing; in speech people use the dative instead of it, "
       "which is fine, and save time.",
       reply, true},
  };
  // SCOPED_TRACE prints the failing note, since all rows run in one test.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    const auto shown = visibleUsageNote(row.note, row.reply);
    EXPECT_EQ(shown.has_value(), row.shown);
    if (shown) {
      // Only spaces are trimmed for the expected value: the first row loses two spaces at each end
      // and keeps its inner quotes.
      const auto first = row.note.find_first_not_of(' ');
      const auto last = row.note.find_last_not_of(' ');
      EXPECT_EQ(*shown, row.note.substr(first, last - first + 1)) << "shown trimmed";
    }
  }
}

TEST(UsageNote, NormalisesLikeTheComparisonNeeds) {
  // Traced: the full-width letter folds to "h" under NFKC and lowercasing, the comma, "!!" and the
  // ellipsis are dropped, and the runs of blanks shrink to one space with none at the edges.
  EXPECT_EQ(normalizedForNote("  Ｈällo, WORLD!!  2nd…"), "hällo world 2nd");
  // A string of punctuation alone normalises to the empty string.
  EXPECT_EQ(normalizedForNote("—"), "");
}

TEST(SavedChatLaunch, DistinctSavedIdsInFirstSeenOrderAtMostFiveExercises) {
  // Ids are read in turn, with null ones skipped: 7, 3, 9 from the first answer; 3 and 7 are
  // repeats and are dropped; then 11 and 12.
  const auto options = launchFromSavedChat({
      {{std::nullopt, 7, 3}, 9},
      {{3, std::nullopt}, std::nullopt},
      {{}, 7},
      {{11}, 12},
  });
  // The limit is 5 here, the same as the number of ids.
  EXPECT_EQ(options.limit, 5);
  EXPECT_EQ(options.vocabularyGapIds, (std::vector<std::int64_t>{7, 3, 9, 11, 12}));
  // In the JSON form each id becomes one "vocabulary_gap" source, in the same order as
  // vocabularyGapIds.
  EXPECT_EQ(toJson(options),
            (json{{"limit", 5},
                  {"sources", json::array({{{"type", "vocabulary_gap"}, {"id", 7}},
                                           {{"type", "vocabulary_gap"}, {"id", 3}},
                                           {{"type", "vocabulary_gap"}, {"id", 9}},
                                           {{"type", "vocabulary_gap"}, {"id", 11}},
                                           {{"type", "vocabulary_gap"}, {"id", 12}}})}}));
  // No answers give no ids.
  EXPECT_TRUE(launchFromSavedChat({}).vocabularyGapIds.empty());
}

// Earlier answers go back to the model as the model wrote them: `reply` first, not in
// alphabetical order, also inside variants and for look-up turns.
TEST(ChatReplay, EarlierAnswersKeepTheAnswersOwnMemberOrder) {
  // nlohmann::json keeps object members sorted by key, so the order "reply, learningUnit,
  // variants, notes" in the expected text must be the order chatHistoryMessages writes, not the
  // order of this object.
  const json answer = {
      {"reply", "It means dog."},
      {"learningUnit", {{"text", "Hund"}, {"meaning", "dog"}}},
      {"variants",
       json::array({{{"formality", "neutral"}, {"text", "der Hund"}, {"translation", "the dog"}}})},
      {"notes", "masculine"}};
  const json lookup = {
      {"reply", "dog"}, {"translation", "dog"}, {"variants", json::array()}, {"notes", "n"}};
  const auto messages = llm::text::chatHistoryMessages(
      {{"Was heißt Hund?", "ask", answer}, {"Hund", "lookup", lookup}});
  // Two turns give four messages, and the answers are at indexes 1 and 3.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].content,
            R"({"reply":"It means dog.","learningUnit":{"text":"Hund","meaning":"dog"},)"
            R"("variants":[{"formality":"neutral","text":"der Hund","translation":"the dog"}],)"
            R"("notes":"masculine"})");
  // A look-up turn has its own order: reply, translation, variants, notes.
  EXPECT_EQ(messages[3].content,
            R"({"reply":"dog","translation":"dog","variants":[],"notes":"n"})");
}

}  // namespace
}  // namespace quorvo::chat
