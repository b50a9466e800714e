/*
 * Checks word_compare: splitting text into normalized word tokens, comparing word sequences,
 * classifying a sentence by its final marks, listing inner sentence boundaries, and deciding
 * whether a change in punctuation matters.
 */
#include "core/llm/text/word_compare.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

TEST(WordCompare, WordTokens) {
  struct Case {
    const char* in;
    const char* tokens;
  };
  // Tokens are lowercased and NFC-composed, with punctuation dropped. Apostrophes, number
  // separators and hyphens inside words (ASCII and U+2011) stay inside a token. A leading minus
  // becomes its own token, symbols such as + and = are kept, and blank input gives an empty
  // string.
  const Case cases[] = {
      {"Hello, World!", "hello world"},
      {"It's 3.14 or 1,000 — don't!", "it's 3.14 or 1,000 don't"},
      {"well-known state\u2011of\u2011the\u2011art", "well-known state\u2011of\u2011the\u2011art"},
      {"-5 degrees", "- 5 degrees"},
      {"a + b = c", "a + b = c"},  // symbols are single tokens
      {"Cafe\u0301", "caf\u00E9"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wordTokens(c.in), c.tokens) << c.in;
  // Same words ignores case and commas, but not a changed word.
  EXPECT_TRUE(sameWords("Hi, Tom", "hi Tom"));
  EXPECT_FALSE(sameWords("Hi Tom", "Hi Tim"));
}

TEST(WordCompare, SentenceTypeAndBoundaries) {
  // A trailing "?!" makes a question, "..." a statement, and no final mark gives "none".
  EXPECT_EQ(sentenceType("Is it ready?  "), "question");
  EXPECT_EQ(sentenceType("Wow?!"), "question");
  EXPECT_EQ(sentenceType("Wow!"), "exclamation");
  EXPECT_EQ(sentenceType("Fine..."), "statement");
  EXPECT_EQ(sentenceType("Fine"), "none");
  EXPECT_EQ(innerSentenceBoundaries("Stop. Go! Now?! ok 3.5"),
            (std::vector<std::string>{".", "!", "!", "."}));
  // A sentence's own final mark is not an inner boundary.
  EXPECT_TRUE(innerSentenceBoundaries("Done.").empty());
}

TEST(WordCompare, IsPunctuationSignificant) {
  struct Case {
    const char* original;
    const char* fixed;
    bool significant;
  };
  // A change matters only when the words are the same and a sentence boundary or sentence type
  // changes. Adding "!" counts as a change; a final period alone does not.
  const Case cases[] = {
      {"Is it ready.", "Is it ready?", true},
      {"Hello", "Hello.", false},      // a final period alone
      {"Hi, Tom", "Hi Tom", false},    // a comma changes no word and no boundary
      {"Stop. Go", "Stop, go", true},  // a boundary removed
      {"Stop! Go", "Stop. Go", true},  // a boundary changed
      {"Run", "Run!", true},
      {"I has", "I have?", false},  // different words: not a punctuation matter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPunctuationSignificant(c.original, c.fixed), c.significant)
        << c.original << " -> " << c.fixed;
  }
}

}  // namespace
}  // namespace quorvo::llm::text
