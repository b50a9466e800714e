/*
 * Tests word-level diffing of a learner's answer against the correct text. The tests cover which
 * tokens are highlighted, when texts share too few words and come back whole as diverged, and how
 * final periods are ignored. They also cover how requestedChanges groups differing runs and drops
 * those that notes explain. The marked helper renders a token list with brackets around
 * highlighted tokens, so each expectation reads as one string.
 */
#include "core/practice/word_diff.h"

#include <gtest/gtest.h>

namespace quorvo::practice {
namespace {

std::string marked(const std::vector<DiffToken>& tokens) {
  std::string text;
  for (const auto& token : tokens) {
    // A single space between tokens, with none at the start.
    if (!text.empty()) text += ' ';
    text += token.highlighted ? "[" + token.text + "]" : token.text;
  }
  return text;
}

TEST(WordDiff, MarksExtraAndMissingWordsCaseInsensitively) {
  const auto diff =
      wordDiff("ich habe gestern Hause gegangen", "Ich bin gestern nach Hause gegangen");
  ASSERT_EQ(diff.kind, WordDiff::Kind::Diff);
  // "ich" matches "Ich" unhighlighted, so comparison ignores case. The learner's missing "nach" is
  // highlighted only on the correct side.
  EXPECT_EQ(marked(diff.userTokens), "ich [habe] gestern Hause gegangen");
  EXPECT_EQ(marked(diff.correctTokens), "Ich [bin] gestern [nach] Hause gegangen");
}

TEST(WordDiff, TextsSharingTooFewWordsComeBackWholeUnlessNotCollapsing) {
  const auto diverged =
      wordDiff("Das ist völlig anders hier", "Ich bin gestern nach Hause gegangen");
  ASSERT_EQ(diverged.kind, WordDiff::Kind::Diverged);
  EXPECT_EQ(diverged.userText, "Das ist völlig anders hier");
  EXPECT_EQ(toJson(diverged)["kind"], "diverged");

  // One shared word in four: 0.25 is below the limit; two in six (0.33) is not.
  EXPECT_EQ(wordDiff("a b c d", "a x y z").kind, WordDiff::Kind::Diverged);
  EXPECT_EQ(wordDiff("a b c d e f", "a b x y z w").kind, WordDiff::Kind::Diff);
  // Passing false turns off collapsing, so even mostly different texts still come back as a token
  // diff.
  EXPECT_EQ(wordDiff("a b c d", "a x y z", false).kind, WordDiff::Kind::Diff);
  // An empty answer does not collapse into diverged.
  EXPECT_EQ(wordDiff("", "a b").kind, WordDiff::Kind::Diff);
}

TEST(WordDiff, FinalPeriodsCanBeIgnored) {
  // A run of trailing periods on either side is dropped, leaving identical unhighlighted tokens.
  const auto diff = diffIgnoringFinalPeriods("Ich gehe heim...", "Ich gehe heim.");
  EXPECT_EQ(marked(diff.userTokens), "Ich gehe heim");
  EXPECT_EQ(marked(diff.correctTokens), "Ich gehe heim");
}

// The feedback screen's diff: what the exact-match rule ignores is no difference there either.
TEST(AnswerDiff, AFinalPunctuationRunIsNoDifference) {
  const struct {
    const char* name;
    const char* user;
    const char* correct;
    const char* userMarked;
    const char* correctMarked;
  } cases[] = {
      {"the learner's final period", "Wir fahren ans Meer.", "Wir fahren an das Meer",
       "Wir fahren [ans] Meer.", "Wir fahren [an] [das] Meer"},
      {"the word-order chip that carries the sentence's period", "Wir sind nach Hause gefahren.",
       "Wir sind heim gefahren", "Wir sind [nach] [Hause] gefahren.", "Wir sind [heim] gefahren"},
      {"a period inside the answer still counts", "Wir. fahren ans Meer", "Wir fahren ans Meer",
       "[Wir.] fahren ans Meer", "[Wir] fahren ans Meer"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure from this loop.
    SCOPED_TRACE(c.name);
    const auto diff = answerDiff(c.user, c.correct);
    ASSERT_EQ(diff.kind, WordDiff::Kind::Diff);
    EXPECT_EQ(marked(diff.userTokens), c.userMarked);
    EXPECT_EQ(marked(diff.correctTokens), c.correctMarked);
  }
}

TEST(RequestedChanges, GroupRunsAndLeaveOutWhatNotesExplain) {
  const std::string answer = "Ich habe gestern Hause gegangen.";
  const std::string correct = "Ich bin gestern nach Hause gegangen";
  // A changed word becomes a pair of old and new text. A missing word becomes a pair with empty
  // old text. The answer's final period produces no change.
  EXPECT_EQ(requestedChanges(answer, correct, {}),
            (std::vector<RequestedChange>{{"habe", "bin"}, {"", "nach"}}));

  // A note covering the first change drops it; a note of a larger span covers it too.
  EXPECT_EQ(requestedChanges(answer, correct, {{"habe", "bin", "Perfekt mit sein."}}),
            (std::vector<RequestedChange>{{"", "nach"}}));
  EXPECT_EQ(requestedChanges(answer, correct, {{"Ich habe", "Ich bin", "Perfekt mit sein."}}),
            (std::vector<RequestedChange>{{"", "nach"}}));
  // A note without an explanation covers nothing.
  EXPECT_EQ(requestedChanges(answer, correct, {{"habe", "bin", "  "}}).size(), 2u);
  // Nothing to change: nothing requested.
  EXPECT_TRUE(requestedChanges("Ich gehe heim.", "Ich gehe heim", {}).empty());
}

// The note's words are cut out of a larger changed run, splitting it into the part before and the
// part after.
TEST(RequestedChanges, NoteWordsInsideALargerChangeAreRemovedFromIt) {
  const auto changes =
      requestedChanges("Er hat den Hund gestern gesehen", "Sie sah die Katze gestern",
                       {{"den Hund", "die Katze", "Anderes Tier."}});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (RequestedChange{"Er hat", "Sie sah"}));
  EXPECT_EQ(changes[1], (RequestedChange{"gesehen", ""}));
}

}  // namespace
}  // namespace quorvo::practice
