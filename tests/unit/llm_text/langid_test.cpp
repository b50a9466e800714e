/*
 * Checks the trigram identifier against a golden JSON fixture named by the QUORVO_LANGID_GOLDEN
 * macro, then tests detectLanguage and matchProfileLanguage on top of it. Identifier candidates
 * carry three-letter codes such as "deu" and "spa", while detection answers with two-letter codes.
 * Scores are relative, the best candidate standing at 1.0, and a preferred language counts only
 * within 0.15 of it.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/llm/text/langid/trigram_identifier.h"
#include "core/llm/text/language_detection.h"

#ifndef QUORVO_LANGID_GOLDEN
#error "QUORVO_LANGID_GOLDEN must name the golden fixture"
#endif

namespace quorvo::llm::text {
namespace {

// The fixture holds franc-min's own answers for the sample texts (scripts/langid).
TEST(TrigramIdentifier, MatchesTheReferenceImplementation) {
  std::ifstream in(QUORVO_LANGID_GOLDEN);
  ASSERT_TRUE(in) << QUORVO_LANGID_GOLDEN;
  const auto golden = nlohmann::json::parse(in);
  // Requiring at least 30 cases makes an empty or cut-down fixture fail instead of passing
  // vacuously.
  ASSERT_GE(golden.at("cases").size(), 30u);
  for (const auto& c : golden.at("cases")) {
    const auto text = c.at("text").get<std::string>();
    const auto& expected = c.at("candidates");
    const auto actual = langid::identifyLanguages(text);
    // Candidate count, order, codes and scores (to 1e-9) must all match the fixture.
    ASSERT_EQ(actual.size(), expected.size()) << text;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(actual[i].code, expected[i].at(0).get<std::string>()) << text << " #" << i;
      EXPECT_NEAR(actual[i].score, expected[i].at(1).get<double>(), 1e-9) << text << " #" << i;
    }
  }
}

constexpr const char* kEnglish =
    "I would like to know whether the train to the city leaves before or after lunch today.";
constexpr const char* kGerman =
    "Ich habe gestern einen langen Spaziergang durch den Wald gemacht und viele Vögel gesehen.";
constexpr const char* kRussian =
    "Вчера мы долго гуляли по парку и разговаривали о новой работе моего брата.";

// Returns -1 for a code that is not a candidate, so a less-than check on it also holds when the
// language is absent.
double scoreOf(const char* text, const char* code) {
  for (const auto& c : langid::identifyLanguages(text)) {
    if (c.code == code) return c.score;
  }
  return -1;
}

TEST(LanguageDetection, DetectsAndPrefers) {
  EXPECT_EQ(detectLanguage(kEnglish), "en");
  EXPECT_EQ(detectLanguage(kGerman), "de");
  EXPECT_EQ(detectLanguage(kRussian), "ru");
  // 20 UTF-16 units is the minimum, counted after trimming; digits alone give no language however
  // long.
  EXPECT_EQ(detectLanguage("The cat sat on the m"), "en");              // 20 units: long enough
  EXPECT_EQ(detectLanguage("   The cat sat on the   "), std::nullopt);  // 19 once trimmed
  EXPECT_EQ(detectLanguage("12345678901234567890123"), std::nullopt);
  // A preferred language wins only inside the 0.15 window below the best.
  const char* text = "Ontem fomos ao mercado comprar fruta fresca e pão para a semana inteira.";
  ASSERT_EQ(detectLanguage(text), "pt");
  for (const auto& c : langid::identifyLanguages(text)) {
    if (c.code == "spa") {
      // The expected answer is derived from the actual Spanish score: "es" wins only if 1.0 minus
      // its score is at most 0.15.
      EXPECT_EQ(detectLanguage(text, "es"), 1.0 - c.score <= 0.15 ? "es" : "pt");
    }
  }
  // "ru" is no candidate for Latin-script text, so the preference is ignored.
  EXPECT_EQ(detectLanguage(kEnglish, "ru"), "en");  // not a candidate of the Latin script
}

TEST(LanguageDetection, MatchProfileLanguage) {
  // Russian is not a candidate at all, so present is false and nothing matches.
  const auto againstRussian = matchProfileLanguage(kEnglish, {"ru"});
  EXPECT_FALSE(againstRussian.present);
  EXPECT_EQ(againstRussian.matched, std::nullopt);

  // German is a candidate of the Latin script, far below English.
  ASSERT_LT(scoreOf(kEnglish, "deu"), 1.0 - 0.15);
  // German is a candidate (present) but outside the window, so nothing matches and ranked still
  // starts with English.
  const auto againstGerman = matchProfileLanguage(kEnglish, {"de"});
  EXPECT_TRUE(againstGerman.present);
  EXPECT_EQ(againstGerman.matched, std::nullopt);
  EXPECT_EQ(againstGerman.ranked.front(), "en");

  const auto both = matchProfileLanguage(kRussian, {"en", "ru"});
  EXPECT_EQ(both.matched, "ru");
  EXPECT_TRUE(both.present);

  // Short text never counts against a profile.
  EXPECT_EQ(matchProfileLanguage("Hallo", {"ru"}), (LanguageMatch{std::nullopt, {}, true}));
}

}  // namespace
}  // namespace quorvo::llm::text
