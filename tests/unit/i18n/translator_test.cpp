/*
 * Tests Translator and formatMessage: Russian plural categories, falling back from a missing text
 * to English and then to the key, a malformed pattern returned unchanged, and a shared fixture of
 * cases that the page's formatter also runs, so both formatters give the same results.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/i18n/translator.h"

namespace quorvo::i18n {
namespace {

using nlohmann::json;

TEST(Translator, RussianPluralCategories) {
  // one, few, many, many, one, few; a fraction takes "other".
  const std::pair<double, const char*> cases[] = {
      {1, "1 исправление"},     {2, "2 исправления"},   {5, "5 исправлений"},
      {11, "11 исправлений"},   {21, "21 исправление"}, {22, "22 исправления"},
      {1.5, "1,5 исправления"}, {0, "0 исправлений"},   {14, "14 исправлений"},
  };
  Translator t;
  for (auto [count, expected] : cases) {
    // Whole counts go in as JSON integers and 1.5 as a double, so the fraction reaches "other" and
    // is written with a comma.
    json values = count == static_cast<int>(count) ? json{{"count", static_cast<int>(count)}}
                                                   : json{{"count", count}};
    EXPECT_EQ(t.translate("ru", "popup.fixCount", values), expected) << count;
  }
}

TEST(Translator, FallsBackToEnglishThenToTheKey) {
  // Nested JSON objects give dotted keys, so "a" with "both" is looked up as "a.both".
  auto dictionary = std::make_shared<Dictionary>(std::map<std::string, std::string_view>{
      {"en", R"({"a":{"only":"{count, plural, one {# thing} other {# things}}","both":"Both"}})"},
      {"ru", R"({"a":{"both":"Оба"}})"}});
  Translator t(dictionary);
  EXPECT_EQ(t.translate("ru", "a.both"), "Оба");
  // The English text keeps the English plural rules: 2 is "other", not "few".
  EXPECT_EQ(t.translate("ru", "a.only", {{"count", 2}}), "2 things");
  // A key missing in every language comes back as itself, and an unknown language such as "de"
  // reads the English text.
  EXPECT_EQ(t.translate("ru", "a.missing"), "a.missing");
  EXPECT_EQ(t.translate("de", "a.both"), "Both");
}

TEST(Translator, AMalformedPatternAnswersItself) {
  EXPECT_EQ(formatMessage("{count, plural, one {x}", "en", {{"count", 1}}),
            "{count, plural, one {x}");
}

// The same cases run through the page's formatter (web/src/i18n/format.test.ts).
TEST(Translator, SharedFixture) {
  // The directory is a compile definition; each fixture case carries lang, key, values and
  // expected.
  std::ifstream in(std::string(QUORVO_I18N_TEST_DIR) + "/format_cases.json");
  ASSERT_TRUE(in);
  json cases = json::parse(in);
  ASSERT_FALSE(cases.empty());
  Translator t;
  for (const auto& c : cases) {
    EXPECT_EQ(t.translate(c["lang"], c["key"], c["values"]), c["expected"].get<std::string>())
        << c.dump();
  }
}

}  // namespace
}  // namespace quorvo::i18n
