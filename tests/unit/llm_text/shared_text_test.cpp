/*
 * Checks the shared text helpers. These compare answers after normalizing case, spacing, Unicode
 * form and final punctuation; strip trailing periods; drop correction errors that change nothing
 * that matters; and find or remove braces.
 */
#include "core/llm/text/shared_text.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

TEST(SharedText, AnswersMatchIgnoringCaseSpacingAndFinalPunctuation) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"I have a cat", "  i  HAVE a\tcat!? ", true},
      {"I have a cat.", "i have a cat", true},
      {"Eu vou, mas", "Eu vou mas", false},  // an inner comma matters
      {"cafe\u0301", "Café", true},          // NFC first
      {"one two", "one  two;:", true},
  };
  for (const auto& c : cases) EXPECT_EQ(answersMatch(c.a, c.b), c.match) << c.a << " | " << c.b;
  // Spaces are collapsed, text is lowercased, final "!!!" is removed, and the inner comma stays.
  EXPECT_EQ(normalizeAnswer("  Hello,   World!!! "), "hello, world");
}

TEST(SharedText, StripFinalPeriods) {
  // Only trailing periods are removed, after trailing spaces are trimmed. "?" and "!" stay, and an
  // inner period stays.
  EXPECT_EQ(stripFinalPeriods("Wait... "), "Wait");
  EXPECT_EQ(stripFinalPeriods("Really?"), "Really?");
  EXPECT_EQ(stripFinalPeriods("Go!  "), "Go!");
  EXPECT_EQ(stripFinalPeriods("a.b"), "a.b");
}

TEST(SharedText, DisplayFilterDropsNoOpAndInsignificantPunctuation) {
  const std::vector<CorrectionError> errors = {
      {"Paris,", "paris", "grammar", "case and comma only"},
      {"Is it ready.", "Is it ready?", "punctuation", "a question"},
      {"Hello", "Hello.", "punctuation", "final period"},
      {"has", "have", "grammar", "agreement"},
  };
  // The first error is dropped because it only changes case and a comma. The third is dropped
  // because a final period alone is insignificant. The kept errors stay in their input order.
  const auto kept = filterDisplayErrors(errors);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].fixed, "Is it ready?");
  EXPECT_EQ(kept[1].fixed, "have");
  EXPECT_TRUE(isNoOpChange("Hello, world", "hello world"));
  EXPECT_FALSE(isNoOpChange("has", "have"));
}

TEST(SharedText, Braces) {
  // A single closing brace is enough for hasBraces.
  EXPECT_TRUE(hasBraces("only a closing }"));
  EXPECT_FALSE(hasBraces("no braces"));
  EXPECT_EQ(stripBraces("Ich {apple} esse"), "Ich apple esse");
}

}  // namespace
}  // namespace quorvo::llm::text
