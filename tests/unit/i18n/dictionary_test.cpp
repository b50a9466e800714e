/*
 * Checks the embedded English and Russian message tables against each other and against ICU.
 * argumentNames parses a text with ICU's MessagePattern and collects its argument names as a set,
 * so placeholders compare regardless of order or repetition. The tests require the same keys in
 * both languages, non-empty texts, equal placeholder sets, all four Russian plural categories in
 * every plural, and translated zero branches.
 */
#include <gtest/gtest.h>

#include <unicode/messagepattern.h>

#include <set>

#include "core/i18n/dictionary.h"
#include "core/i18n/translator.h"

namespace quorvo::i18n {
namespace {

// The argument names of an ICU message; fails the test when it does not parse.
std::set<std::string> argumentNames(const std::string& text, const std::string& where) {
  // ICU calls do nothing when the status already holds a failure, so it must start at
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::MessagePattern pattern(icu::UnicodeString::fromUTF8(text), &parseError, status);
  EXPECT_FALSE(U_FAILURE(status)) << where << " does not parse: " << text;
  std::set<std::string> names;
  if (U_FAILURE(status)) return names;
  // Only ARG_NAME parts are kept, including names inside nested plural branches; numbered
  // arguments are not collected.
  for (int32_t i = 0; i < pattern.countParts(); ++i) {
    const auto& part = pattern.getPart(i);
    if (part.getType() == UMSGPAT_PART_TYPE_ARG_NAME) {
      std::string name;
      pattern.getSubstring(part).toUTF8String(name);
      names.insert(name);
    }
  }
  return names;
}

TEST(Dictionary, BothLanguagesHaveTheSameKeysAndPlaceholders) {
  auto dictionary = Dictionary::embedded();
  const auto& en = dictionary->tables().at("en");
  const auto& ru = dictionary->tables().at("ru");
  // The size and the group count below pin the table: adding or removing keys or groups means
  // updating 560 and 22.
  EXPECT_EQ(en.size(), 560u);
  std::set<std::string> groups;
  for (const auto& [key, text] : en) {
    // A group is the text before the first dot; a key with no dot counts as a group of its own.
    groups.insert(key.substr(0, key.find('.')));
    auto other = ru.find(key);
    ASSERT_NE(other, ru.end()) << key << " has no Russian text";
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_FALSE(other->second.empty()) << key;
    EXPECT_EQ(argumentNames(text, "en " + key), argumentNames(other->second, "ru " + key)) << key;
  }
  EXPECT_EQ(groups.size(), 22u);
  // The reverse check catches keys present only in Russian.
  for (const auto& [key, text] : ru) EXPECT_TRUE(en.contains(key)) << key << " is only in Russian";
}

TEST(Dictionary, RussianPluralsListAllFourCategories) {
  const auto& ru = Dictionary::embedded()->tables().at("ru");
  int plurals = 0;
  for (const auto& [key, text] : ru) {
    std::size_t at = 0;
    // Nine is the length of ", plural,", so the scan below starts just after it.
    while ((at = text.find(", plural,", at)) != std::string::npos) {
      ++plurals;
      // The selectors of this plural, up to its end at the matching brace.
      int depth = 0;
      std::string selectors;
      // Characters at brace depth zero are the selectors: "{n, plural, one {# a} few {# b}}"
      // yields " one  few ", and the brace closing the plural at depth zero ends the scan.
      for (std::size_t i = at + 9; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}') {
          if (depth == 0) break;
          --depth;
          continue;
        }
        if (depth == 0) selectors += text[i];
      }
      for (const char* category : {" one ", " few ", " many ", " other "}) {
        // The added space lets the last selector match too; spaces on both sides keep "one" from
        // matching inside a longer word.
        EXPECT_NE((selectors + " ").find(category), std::string::npos)
            << key << " lacks" << category;
      }
      // Move past this plural so nested plurals inside its branches are found and checked as well.
      at += 9;
    }
  }
  EXPECT_GT(plurals, 10);  // the scan found the plural texts
}

TEST(Dictionary, ZeroBranchesWhereAsked) {
  Translator t;
  EXPECT_EQ(t.translate("en", "practice.newMistakesTitle", {{"count", 0}}),
            "No new mistakes from this session");
  EXPECT_NE(t.translate("ru", "practice.newMistakesTitle", {{"count", 0}}).find("нет"),
            std::string::npos);
  EXPECT_EQ(t.translate("ru", "practice.mistakeSaveSummary", {{"saved", 0}, {"unsaved", 3}}),
            "ничего не сохранено · 3 ещё не сохранены");
}

}  // namespace
}  // namespace quorvo::i18n
