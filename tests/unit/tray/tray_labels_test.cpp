/*
 * Tests reading tray labels from JSON text, given either as an object keyed by field name or as a
 * nine-element array in field order. A refused input comes back as the error-string alternative
 * instead of labels. The tests also check the default English labels, labels looked up from the
 * translator for a language, and the tooltip built from a status label.
 */
#include <gtest/gtest.h>

#include "core/tray/tray_labels.h"
#include "core/tray/tray_menu.h"
#include "core/tray/tray_profiles.h"

namespace quorvo::tray {
namespace {

// The object form with all nine fields; later tests edit this text to get missing, duplicate and
// wrongly typed fields.
const char* kRussian =
    R"({"chat":"Чат","practice":"Практика","history":"История","settings":"Настройки",)"
    R"("quit":"Выход","statusReady":"Готов","statusProcessing":"Обработка…",)"
    R"("statusDone":"Готово","statusError":"Ошибка"})";

TEST(TrayLabels, DefaultsAreTheEnglishTexts) {
  TrayLabels l;
  EXPECT_EQ(l.chat, "Chat");
  EXPECT_EQ(l.statusProcessing, "Processing\xE2\x80\xA6");  // one U+2026
  EXPECT_EQ(l.statusReady, "Ready");
}

TEST(TrayLabels, ObjectAndArrayFormsReadAlike) {
  auto fromObject = readTrayLabelsText(kRussian);
  // The same nine texts in field order (chat, practice, history, settings, quit, statusReady,
  // statusProcessing, statusDone, statusError), so both forms must compare equal.
  auto fromArray = readTrayLabelsText(
      R"(["Чат","Практика","История","Настройки","Выход","Готов","Обработка…","Готово","Ошибка"])");
  ASSERT_TRUE(std::holds_alternative<TrayLabels>(fromObject));
  ASSERT_TRUE(std::holds_alternative<TrayLabels>(fromArray));
  EXPECT_EQ(std::get<TrayLabels>(fromObject), std::get<TrayLabels>(fromArray));
  EXPECT_EQ(std::get<TrayLabels>(fromObject).quit, "Выход");
  EXPECT_EQ(std::get<TrayLabels>(fromObject).statusDone, "Готово");
}

TEST(TrayLabels, FromTheDictionaryInEachInterfaceLanguage) {
  i18n::Translator translator;
  // English gives exactly the default-constructed labels.
  EXPECT_EQ(trayLabelsFromLanguage(translator, "en"), TrayLabels{});

  auto russian = trayLabelsFromLanguage(translator, "ru");
  EXPECT_EQ(russian, std::get<TrayLabels>(readTrayLabelsText(kRussian)));
  // With no active profile the tooltip is the prefix, an em dash and the status label, with no
  // parenthesised profile.
  EXPECT_EQ(trayTooltip(russian.statusReady, std::nullopt), "Quorvo — Готов");
  EXPECT_EQ(trayTooltip(russian.statusDone, std::nullopt), "Quorvo — Готово");
}

TEST(TrayLabels, RefusedFormsSayWhy) {
  const std::string eight = R"(["a","b","c","d","e","f","g","h"])";
  std::string noDone = kRussian;
  // Removing the pair together with its trailing comma keeps the object valid JSON, so the missing
  // field is the only fault left.
  noDone.replace(noDone.find(R"("statusDone":"Готово",)"),
                 std::string(R"("statusDone":"Готово",)").size(), "");
  std::string twice = kRussian;
  // Inserting right after the opening brace puts a second chat key ahead of the existing one.
  twice.insert(1, R"("chat":"Chat",)");
  std::string notText = kRussian;
  // Replacing the quoted quit text with a bare 5 turns that field into an integer.
  notText.replace(notText.find(R"("Выход")"), std::string(R"("Выход")").size(), "5");

  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {eight, "invalid length 8, expected struct TrayLabels with 9 elements"},
      {noDone, "missing field `statusDone`"},
      {twice, "duplicate field `chat`"},
      {notText, "invalid type: integer `5`, expected a string"},
      {R"("Chat")", "invalid type: string \"Chat\", expected struct TrayLabels"},
  };
  // Each case must come back as the string alternative with the exact message; streaming the input
  // into the assertion names the failing case.
  for (const auto& c : cases) {
    auto read = readTrayLabelsText(c.input);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.input;
    EXPECT_EQ(std::get<std::string>(read), c.error) << c.input;
  }
}

TEST(TrayLabels, UnknownKeysAreIgnoredAndMayRepeat) {
  std::string extra = kRussian;
  extra.insert(1, R"("other":1,"other":2,)");
  // Repeated unknown keys are skipped, while a repeated known key such as chat is refused.
  EXPECT_TRUE(std::holds_alternative<TrayLabels>(readTrayLabelsText(extra)));
}

TEST(TrayProfiles, ObjectAndArrayEntries) {
  // An entry may be an object, which may carry extra keys, or an array of id, langCode and level;
  // negative ids are accepted.
  auto read = readTrayProfiles(nlohmann::json::parse(
      R"([{"id":1,"langCode":"en","level":"B1","extra":true},[-2,"de","A2"]])"));
  ASSERT_TRUE((std::holds_alternative<std::vector<TrayProfileEntry>>(read)));
  const auto& entries = std::get<0>(read);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (TrayProfileEntry{1, "en", "B1"}));
  EXPECT_EQ(entries[1], (TrayProfileEntry{-2, "de", "A2"}));
}

TEST(TrayProfiles, RefusedEntries) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {R"([{"id":1,"level":"B1"}])", "missing field `langCode`"},
      {R"([[1,"en"]])", "invalid length 2, expected struct TrayProfileEntry with 3 elements"},
      {R"([{"id":"1","langCode":"en","level":"B1"}])", "invalid type: string \"1\", expected i64"},
      {R"([{"id":9223372036854775808,"langCode":"en","level":"B1"}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"id":1,"langCode":"en","level":2}])", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    // The inputs are parsed as JSON first, so only the profile reader's errors are tested; an id
    // one past INT64_MAX is refused as an invalid value.
    auto read = readTrayProfiles(nlohmann::json::parse(c.input));
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.input;
    EXPECT_EQ(std::get<std::string>(read), c.error) << c.input;
  }
}

}  // namespace
}  // namespace quorvo::tray
