/*
 * Tests InterfaceLanguageState against a settings file in a fresh temporary directory and a fake
 * environment that answers only LANG. make writes the file only when text is given, then builds
 * the state around the settings and a RecordingSink. init picks the stored choice, else the system
 * locale, and announces nothing. set saves, updates the value, emits an event and calls onChange
 * listeners; seedFromProfileIfUnset fills only an unset choice; the last test reaches the same
 * through a command table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/i18n/i18n_commands.h"
#include "core/i18n/interface_language.h"

namespace quorvo::i18n {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Keeps each emitted event name and payload in order for the tests to inspect; the third argument
// is ignored.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const json& payload, std::optional<std::string>) override {
    // The lock keeps appends from racing if emit is called from more than one thread.
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
};

class InterfaceLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steady clock count in the name keeps each test's directory apart from earlier runs.
    dir = fs::temp_directory_path() /
          ("quorvo-i18n-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::shared_ptr<InterfaceLanguageState> make(const std::string& fileText, const char* lang) {
    // Empty text writes no file, so the state starts with no stored choice.
    if (!fileText.empty()) std::ofstream(dir / "settings.json") << fileText;
    settings = std::make_shared<settings::Settings>(dir / "settings.json");
    std::string locale = lang;
    return std::make_shared<InterfaceLanguageState>(
        settings, sink, [locale](const char* name) -> std::optional<std::string> {
          if (std::string(name) == "LANG") return locale;
          return std::nullopt;
        });
  }
  json stored() {
    std::ifstream in(dir / "settings.json");
    return json::parse(in);
  }

  fs::path dir;
  std::shared_ptr<settings::Settings> settings;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(InterfaceLanguageTest, InitFollowsTheStoredChoiceElseTheSystem) {
  struct Case {
    std::string file;
    const char* locale;
    const char* expected;
  } cases[] = {
      {"", "ru_RU.UTF-8", "ru"},
      {"", "fr_FR.UTF-8", "en"},
      {R"({"interfaceLanguage":"en"})", "ru_RU.UTF-8", "en"},
      {R"({"interfaceLanguage":"ru-RU"})", "en_US.UTF-8", "ru"},
      {R"({"interfaceLanguage":null})", "ru_RU.UTF-8", "ru"},
      {R"({"interfaceLanguage":5})", "ru_RU.UTF-8", "ru"},
  };
  for (const auto& c : cases) {
    // Removing the file first keeps an earlier case's settings from leaking into a case that
    // writes none.
    fs::remove(dir / "settings.json");
    auto state = make(c.file, c.locale);
    // Before init the value is "en" and not ready. After it, "ru-RU" resolves to "ru", while null
    // or 5 stored fall back to the system locale.
    EXPECT_EQ(state->value(), "en");
    EXPECT_FALSE(state->ready());
    state->init();
    EXPECT_EQ(state->value(), c.expected) << c.file << " " << c.locale;
    EXPECT_TRUE(state->ready());
    EXPECT_EQ(state->current().second, (json{{"value", c.expected}, {"ready", true}}));
  }
  EXPECT_TRUE(sink->events.empty());  // init announces nothing
}

TEST_F(InterfaceLanguageTest, SetSavesAppliesAndAnnounces) {
  auto state = make("", "en_US.UTF-8");
  state->init();
  std::vector<std::string> heard;
  state->onChange([&](const std::string& lang) { heard.push_back(lang); });

  // "RU_ru" resolves to "ru"; that value is returned, saved, emitted once as
  // "interface-language-changed" and passed to the listener once.
  EXPECT_EQ(state->set("RU_ru"), "ru");
  EXPECT_EQ(state->value(), "ru");
  EXPECT_EQ(stored()["interfaceLanguage"], "ru");
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].first, "interface-language-changed");
  EXPECT_EQ(sink->events[0].second, json("ru"));
  EXPECT_EQ(heard, std::vector<std::string>{"ru"});
}

TEST_F(InterfaceLanguageTest, AFailedSaveChangesNothing) {
  auto state = make("", "en_US.UTF-8");
  state->init();
  // A directory at settings.json.tmp makes the save fail; set then throws and leaves the value,
  // the events and the stored language untouched.
  fs::create_directory(dir / "settings.json.tmp");
  EXPECT_THROW(state->set("ru"), settings::SettingsSaveError);
  EXPECT_EQ(state->value(), "en");
  EXPECT_TRUE(sink->events.empty());
  EXPECT_EQ(settings->loadInterfaceLanguage(), std::nullopt);
}

TEST_F(InterfaceLanguageTest, ProfileSeedsOnlyAnUnsetLanguage) {
  auto state = make("", "en_US.UTF-8");
  state->init();
  // Null and empty profile languages seed nothing; "ru" seeds while nothing is stored, but not
  // after the user's own set.
  EXPECT_FALSE(state->seedFromProfileIfUnset(std::nullopt));
  EXPECT_FALSE(state->seedFromProfileIfUnset(""));
  EXPECT_TRUE(state->seedFromProfileIfUnset("ru"));
  EXPECT_EQ(state->value(), "ru");
  state->set("en");  // the user's own choice
  EXPECT_FALSE(state->seedFromProfileIfUnset("ru"));
  EXPECT_EQ(state->value(), "en");
  EXPECT_EQ(stored()["interfaceLanguage"], "en");
}

TEST_F(InterfaceLanguageTest, Commands) {
  auto state = make("", "en_US.UTF-8");
  state->init();
  commands::CommandTable table;
  addInterfaceLanguageCommands(table, state, nullptr);
  // The result is read straight after dispatch, so this helper depends on these commands answering
  // before dispatch returns.
  auto call = [&](const char* name, json args) {
    commands::CommandResult out;
    table.dispatch(name, args, {"main"}, [&](commands::CommandResult r) { out = r; });
    return out;
  };
  auto seeded = call("interface_language_seed", {{"lang", "ru"}});
  EXPECT_TRUE(seeded.ok);
  EXPECT_EQ(seeded.value, true);
  auto set = call("interface_language_set", {{"lang", "en-GB"}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.value, "en");
  // Seeding without a lang answers false, while setting without one fails outright.
  EXPECT_EQ(call("interface_language_seed", json::object()).value, false);
  EXPECT_FALSE(call("interface_language_set", json::object()).ok);
}

}  // namespace
}  // namespace quorvo::i18n
