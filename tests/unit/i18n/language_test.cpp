/*
 * Table tests for three locale helpers. resolveInterfaceLanguage maps a code to "en" or "ru",
 * detectSystemLanguage picks the interface language from the first set locale variable, and
 * detectDateLocale turns a locale variable into a hyphenated tag or nothing. The environment is
 * faked by a lambda over a map.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/i18n/language.h"

namespace quorvo::i18n {
namespace {

TEST(ResolveInterfaceLanguage, Table) {
  // Rows show trimming, case ignored, '_' or '-' as separator and region dropped; only a primary
  // subtag of exactly "ru" counts, so "russian" and "r" give "en".
  const std::pair<const char*, const char*> cases[] = {
      {"", "en"},      {"  ", "en"}, {"fr-FR", "en"},   {"de-DE", "en"}, {"EN-us", "en"},
      {"en-GB", "en"}, {"en", "en"}, {" RU ", "ru"},    {"ru_UA", "ru"}, {"ru-RU", "ru"},
      {"RU_ru", "ru"}, {"ru", "ru"}, {"russian", "en"}, {"r", "en"},
  };
  for (auto [code, expected] : cases) EXPECT_EQ(resolveInterfaceLanguage(code), expected) << code;
}

// Precedence is LC_ALL, LC_MESSAGES, then LANG; a set "C" or "POSIX" wins and gives "en" instead
// of falling through.
TEST(DetectSystemLanguage, ReadsTheFirstLocaleVariableSet) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  } cases[] = {
      {{}, "en"},
      {{{"LANG", "ru_RU.UTF-8"}}, "ru"},
      {{{"LANG", "ru.UTF-8"}}, "ru"},
      {{{"LANG", "de_DE.UTF-8"}}, "en"},
      {{{"LC_MESSAGES", "ru_RU"}, {"LANG", "en_US.UTF-8"}}, "ru"},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "ru_RU"}}, "en"},
      {{{"LC_ALL", ""}, {"LANG", "ru_RU@euro"}}, "ru"},
      {{{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, "en"},
      {{{"LANG", "POSIX"}}, "en"},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      // An empty value is treated as unset, as the row with an empty LC_ALL relies on.
      if (it == c.env.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(detectSystemLanguage(env), c.expected);
  }
}

// Precedence is LC_ALL, LC_TIME, then LANG, and LC_MESSAGES is ignored. The codeset and @ modifier
// are dropped and '_' becomes '-'; C, POSIX and malformed or empty parts give nothing, without
// falling through.
TEST(DetectDateLocale, LcTimeElseLangAsATag) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LC_TIME", "en_GB.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "en-GB"},
      {{{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}}, "fr-FR"},
      {{{"LC_TIME", "de_DE@euro"}}, "de-DE"},
      {{{"LANG", "ru"}}, "ru"},
      {{{"LC_TIME", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "en_US'};alert(1)//"}}, std::nullopt},
      {{{"LANG", "_US"}}, std::nullopt},
      {{{"LANG", "en__US"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    // The row's index, found by pointer difference, names the failing case.
    EXPECT_EQ(detectDateLocale(env), c.expected) << "case " << (&c - cases);
  }
}

}  // namespace
}  // namespace quorvo::i18n
