#include "core/llm/text/degenerate_text.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

TEST(DegenerateText, Table) {
  struct Case {
    const char* text;
    bool degenerate;
  };
  const Case cases[] = {
      {"the the the cat sat", true},         // three in a row
      {"the the cat sat", false},            // two in a row is language
      {"I went there I went there", true},   // a three-token run repeated
      {"very good very good indeed", true},  // a two-token run repeated
      {"hahahahaha is funny today", true},   // a repeated four-letter piece
      {"abcdabcd is one word here", false},  // one half written twice
      {"the the the", false},                // fewer than 4 tokens
      {"She bought apples, pears, and plums.", false},
      {"Это -- это -- это хорошо", true},  // punctuation does not separate the repeats
  };
  for (const auto& c : cases) EXPECT_EQ(isDegenerateText(c.text), c.degenerate) << c.text;
}

TEST(DegenerateText, Sentences) {
  using nlohmann::json;
  EXPECT_TRUE(hasDegenerateSentence(json::array()));
  EXPECT_FALSE(
      hasDegenerateSentence(json::parse(R"([{"correct":"I am here.","translation":"Я здесь."}])")));
  EXPECT_TRUE(hasDegenerateSentence(json::parse(R"([{"correct":"ok","ru":"да да да нет"}])")));
  EXPECT_FALSE(hasDegenerateSentence(json::parse(R"([{"translation":"x"}])")));  // missing = empty
  EXPECT_TRUE(hasEmptyTranslation(json::parse(R"([{"correct":"a","translation":"  "}])")));
  EXPECT_FALSE(hasEmptyTranslation(json::parse(R"([{"correct":"a","ru":"б"}])")));
  EXPECT_TRUE(hasEmptyTranslation(json::parse(R"([{"correct":"a"}])")));
}

}  // namespace
}  // namespace quorvo::llm::text
