/*
 * Tests Settings, the store behind settings.json: each accessor answers a fixed default whenever
 * its key is missing, null or of the wrong type, or the file cannot be parsed. Each save rewrites
 * the whole file through a temporary sibling, keeps keys no accessor reads, and publishes the new
 * state to the listener. A failed save leaves memory, disk and listener untouched. Values nested
 * past 16 levels are dropped on load, and an unparseable file is copied aside before the first
 * save replaces it. The last test drives the same store through the settings_set command, which
 * checks key and type before saving.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/settings/settings.h"
#include "core/settings/settings_commands.h"
#include "unit/tray/log_capture.h"

namespace quorvo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  // Each test gets its own directory named by the steady clock's tick count, so tests never share
  // a file and TearDown can delete everything the test made.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quorvo-settings-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    file = dir / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Truncates and writes in one statement; the temporary stream is flushed and closed before the
  // next line, so a Settings built afterwards reads the full text.
  void write(const std::string& text) { std::ofstream(file) << text; }
  // Parses the file as saved; json::parse throws on anything that is not JSON, which fails the
  // test.
  json onDisk() {
    std::ifstream in(file);
    return json::parse(in);
  }

  fs::path dir;
  fs::path file;
};

// What each accessor answers, for one stored document.
struct Reading {
  std::string chatAction, provider, model;
  std::optional<std::string> interfaceLanguage, dismissed;
  bool showPopup, autoPaste, preferOwnKey, autoCheck, autoDownload, autoApply;
};

// Calls every load accessor once, so one Reading captures how a whole stored document is answered.
Reading read(const Settings& s) {
  return {s.loadChatAction(),
          s.loadProvider(),
          s.loadModel(),
          s.loadInterfaceLanguage(),
          s.loadDismissedUpdateVersion(),
          s.loadShowPopup(),
          s.loadAutoPaste(),
          s.loadPreferOwnKey(),
          s.loadAutoCheckUpdates(),
          s.loadAutoDownloadUpdates(),
          s.loadAutoApplyUpdates()};
}

// Three fixed strings, two absent optionals, and six flags where preferOwnKey and autoApply
// default to false and the other four to true.
void expectDefaults(const Reading& r) {
  EXPECT_EQ(r.chatAction, "ask");
  EXPECT_EQ(r.provider, "openrouter");
  EXPECT_EQ(r.model, "google/gemini-3-flash-preview");
  EXPECT_EQ(r.interfaceLanguage, std::nullopt);
  EXPECT_EQ(r.dismissed, std::nullopt);
  EXPECT_TRUE(r.showPopup);
  EXPECT_TRUE(r.autoPaste);
  EXPECT_FALSE(r.preferOwnKey);
  EXPECT_TRUE(r.autoCheck);
  EXPECT_TRUE(r.autoDownload);
  EXPECT_FALSE(r.autoApply);
}

TEST_F(SettingsTest, AbsentNullAndWrongTypesReadAsDefaults) {
  // The null entry means no file at all; the rest cover an empty object, every key null, every key
  // of a wrong type (the string "false" is not a bool), text that is not JSON, and a top-level
  // array.
  const char* documents[] = {
      nullptr,  // no file at all
      "{}",
      R"({"chatAction":null,"provider":null,"model":null,"interfaceLanguage":null,
          "showPopup":null,"autoPaste":null,"preferOwnKey":null,"autoCheckUpdates":null,
          "autoDownloadUpdates":null,"autoApplyUpdates":null,"dismissedUpdateVersion":null})",
      // Hand-edited values of the wrong type.
      R"({"chatAction":3,"provider":false,"model":[1],"interfaceLanguage":7,
          "showPopup":"false","autoPaste":0,"preferOwnKey":"true","autoCheckUpdates":"no",
          "autoDownloadUpdates":{},"autoApplyUpdates":"yes","dismissedUpdateVersion":1.5})",
      "not json at all",
      "[1,2,3]",
  };
  for (const char* doc : documents) {
    SCOPED_TRACE(doc ? doc : "(no file)");
    // Removed each round so the no-file case, which comes first, really has no file, and each
    // later write starts from a fresh path.
    fs::remove(file);
    if (doc) write(doc);
    // A new Settings per document, so each case is read from disk rather than from an earlier
    // instance.
    Settings s(file);
    expectDefaults(read(s));
  }
}

TEST_F(SettingsTest, StoredValuesAreAnsweredAsTheyAre) {
  write(R"({"chatAction":"check","provider":"other","model":"m/1","interfaceLanguage":"ru",
            "showPopup":false,"autoPaste":false,"preferOwnKey":true,"autoCheckUpdates":false,
            "autoDownloadUpdates":false,"autoApplyUpdates":true,"dismissedUpdateVersion":"1.2.3"})");
  Settings s(file);
  auto r = read(s);
  EXPECT_EQ(r.chatAction, "check");
  EXPECT_EQ(r.provider, "other");
  EXPECT_EQ(r.model, "m/1");
  EXPECT_EQ(r.interfaceLanguage, "ru");
  EXPECT_EQ(r.dismissed, "1.2.3");
  EXPECT_FALSE(r.showPopup);  // a stored false stays false
  EXPECT_FALSE(r.autoPaste);
  EXPECT_TRUE(r.preferOwnKey);
  EXPECT_FALSE(r.autoCheck);
  EXPECT_FALSE(r.autoDownload);
  EXPECT_TRUE(r.autoApply);
}

TEST_F(SettingsTest, ChatActionKnowsOnlyItsThreeActions) {
  // Only the exact lowercase names are kept: "Ask" and "CHECK" show the match is case-sensitive,
  // and a number falls back to "ask" as well.
  const std::pair<const char*, const char*> cases[] = {
      {R"("check")", "check"}, {R"("translate")", "translate"}, {R"("ask")", "ask"},
      {R"("Ask")", "ask"},     {R"("CHECK")", "ask"},           {"42", "ask"},
  };
  for (auto [stored, expected] : cases) {
    write(std::string(R"({"chatAction":)") + stored + "}");
    EXPECT_EQ(Settings(file).loadChatAction(), expected) << stored;
  }
}

TEST_F(SettingsTest, SaveWritesTheWholeFileAndKeepsOtherKeys) {
  // hotkey is not among the keys Reading loads, and showPopup is stored as a string, so the saves
  // must keep the one and replace the other with a real bool.
  write(R"({"hotkey":"CommandOrControl+Shift+C","showPopup":"false"})");
  Settings s(file);
  std::vector<json> published;
  // The listener gets the channel name, a number this test ignores, and the full state after each
  // save.
  s.setListener([&](const std::string& name, std::uint64_t, const json& state) {
    EXPECT_EQ(name, "settings");
    published.push_back(state);
  });

  s.saveInterfaceLanguage("ru");
  s.saveShowPopup(false);
  s.saveModel("x/y");

  json doc = onDisk();
  EXPECT_EQ(doc["interfaceLanguage"], "ru");
  EXPECT_EQ(doc["showPopup"], false);
  EXPECT_EQ(doc["model"], "x/y");
  EXPECT_EQ(doc["hotkey"], "CommandOrControl+Shift+C");  // another module's key survives
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  // One publication per save: three saves, three states, the last carrying every earlier change.
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published.back()["model"], "x/y");
  EXPECT_EQ(published.back()["showPopup"], false);

  // A new reader of the file sees what was saved.
  Settings again(file);
  EXPECT_EQ(again.loadInterfaceLanguage(), "ru");
  EXPECT_FALSE(again.loadShowPopup());

  // Clearing the language writes an explicit null rather than dropping the key, and the loader
  // reads that null back as nullopt.
  s.saveInterfaceLanguage(std::nullopt);
  EXPECT_TRUE(onDisk()["interfaceLanguage"].is_null());
  EXPECT_EQ(s.loadInterfaceLanguage(), std::nullopt);
}

TEST_F(SettingsTest, AFailedSaveKeepsTheOldValue) {
  Settings s(file);
  s.saveModel("first/model");
  int published = 0;
  // Installed after the first save, so the count covers only the save that fails.
  s.setListener([&](const std::string&, std::uint64_t, const json&) { ++published; });

  // The temporary file cannot be created where a folder stands.
  fs::create_directory(dir / "settings.json.tmp");
  // A directory at the temporary path makes the save throw SettingsSaveError; the checks below
  // show the loader, the snapshot, the file and the listener all kept the first model.
  EXPECT_THROW(s.saveModel("second/model"), SettingsSaveError);
  EXPECT_EQ(s.loadModel(), "first/model");
  EXPECT_EQ(s.current().second["model"], "first/model");
  EXPECT_EQ(onDisk()["model"], "first/model");
  EXPECT_EQ(published, 0);

  // With the path free again, the same Settings saves normally, so a failure leaves no lasting
  // state.
  fs::remove(dir / "settings.json.tmp");
  s.saveModel("second/model");
  EXPECT_EQ(onDisk()["model"], "second/model");
}

// Wraps 1 in depth brackets: nested(2) is "[[1]]", nested(300) has 300 levels on each side.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST_F(SettingsTest, AValueNestedTooDeepIsDroppedBeforeAnythingWritesIt) {
  auto logs = testing::LogCapture::install();
  // Both depths exceed the 16 levels the warning names, so both values must be dropped, while
  // kept, at two levels, stays.
  for (std::size_t depth : {std::size_t{100000}, std::size_t{300}}) {
    SCOPED_TRACE(depth);
    write(R"({"model":"m/1","junk":)" + nested(depth) + R"(,"showPopup":{"a":)" + nested(depth) +
          R"(},"kept":[[1]]})");
    Settings s(file);
    EXPECT_EQ(s.loadModel(), "m/1");
    // showPopup holds a too-deep object, so it is dropped and read as its default true.
    EXPECT_TRUE(s.loadShowPopup());
    // raw answers the stored value of any key; a dropped key answers null, and a kept one comes
    // back as stored.
    EXPECT_TRUE(s.raw("junk").is_null());
    EXPECT_EQ(s.raw("kept"), json::parse("[[1]]"));
    s.saveProvider("other");
    // Under 1000 bytes shows the save wrote the file without the deep arrays, each of which alone
    // is 600 characters or more.
    EXPECT_LT(fs::file_size(file), 1000u);
    EXPECT_EQ(onDisk()["kept"], json::parse("[[1]]"));
    EXPECT_FALSE(onDisk().contains("junk"));
  }
  EXPECT_TRUE(
      logs->has(logs::Level::Warn,
                "[settings] ignoring junk nested deeper than 16 levels; using the default"));
  // Installs no sink, undoing LogCapture::install before the test ends.
  logs::installSink(nullptr);
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptBeforeTheFirstSave) {
  auto logs = testing::LogCapture::install();
  const std::string original = R"({"model":"mine/1","provider":"my-pro)";  // cut short
  write(original);
  // The cut-short text does not parse, so every accessor answers its default.
  Settings s(file);
  expectDefaults(read(s));
  std::vector<fs::path> told;
  // Set after construction and still told about the copy, because copying waits for the first
  // save.
  s.setUnreadableKeptListener([&](const fs::path& kept) { told.push_back(kept); });
  EXPECT_EQ(fs::file_size(file), original.size());  // reading alone changes nothing

  // Two saves, yet one copy below: only the first save keeps the unreadable original.
  s.saveShowPopup(false);
  s.saveAutoPaste(false);
  auto keptCopies = [&] {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) {
      // Copies are matched by prefix because Settings chooses the rest of the name.
      if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
        out.push_back(e.path());
      }
    }
    return out;
  };
  const auto kept = keptCopies();
  ASSERT_EQ(kept.size(), 1u);
  std::stringstream text;
  text << std::ifstream(kept[0]).rdbuf();
  EXPECT_EQ(text.str(), original);
  EXPECT_EQ(onDisk()["showPopup"], false);
  EXPECT_EQ(onDisk()["autoPaste"], false);
  EXPECT_EQ(told, std::vector<fs::path>{kept[0]});
  EXPECT_TRUE(logs->has(logs::Level::Warn,
                        "[settings] kept the unreadable settings file as " + kept[0].string()));

  // The next start reads the new file; nothing more is kept.
  Settings again(file);
  // The file now parses, so this save finds nothing to keep and the count stays at one.
  again.saveModel("m/2");
  EXPECT_EQ(keptCopies().size(), 1u);
  logs::installSink(nullptr);
}

TEST_F(SettingsTest, SnapshotCarriesEveryKeyWithItsDefault) {
  Settings s(file);
  json state = s.current().second;
  // Exact equality, so the snapshot has these thirteen keys and no others, including the two
  // hotkey keys that Reading does not cover.
  EXPECT_EQ(state, json::parse(R"({"chatAction":"ask","provider":"openrouter",
      "model":"google/gemini-3-flash-preview","interfaceLanguage":null,"showPopup":true,
      "autoPaste":true,"preferOwnKey":false,"autoCheckUpdates":true,"autoDownloadUpdates":true,
      "autoApplyUpdates":false,"dismissedUpdateVersion":null,
      "hotkey":"CommandOrControl+Shift+C","lookupHotkey":"CommandOrControl+Shift+E"})"));
}

TEST_F(SettingsTest, CommandChecksKeyAndTypeBeforeSaving) {
  auto s = std::make_shared<Settings>(file);
  commands::CommandTable table;
  addSettingsCommands(table, s, nullptr);
  auto call = [&](json args) {
    commands::CommandResult out;
    // The callback copies the result into out, which is read right after dispatch returns.
    table.dispatch("settings_set", args, {"main"}, [&](commands::CommandResult r) { out = r; });
    return out;
  };

  auto ok = call({{"key", "showPopup"}, {"value", false}});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(onDisk()["showPopup"], false);

  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"key", "showPopup"}, {"value", "false"}},
       "invalid value for setting showPopup: string \"false\""},
      {{{"key", "model"}, {"value", nullptr}}, "invalid value for setting model: null"},
      {{{"key", "nope"}, {"value", 1}}, "unknown setting nope"},
      {{{"key", "interfaceLanguage"}, {"value", "ru"}}, "unknown setting interfaceLanguage"},
      {{{"key", "model"}},
       "invalid args `value` for command `settings_set`: command settings_set missing required "
       "key value"},
  };
  // Each case is refused with its exact message: a string where a bool belongs, null for model, an
  // unknown key, interfaceLanguage (which this command reports as unknown), and arguments without
  // value.
  for (const auto& c : cases) {
    auto r = call(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  // Null is accepted for an optional setting such as dismissedUpdateVersion.
  EXPECT_TRUE(call({{"key", "dismissedUpdateVersion"}, {"value", nullptr}}).ok);

  // Blocking the temporary path again shows a failed save reaching the caller as error text, with
  // the old value still loaded.
  fs::create_directory(dir / "settings.json.tmp");
  auto failed = call({{"key", "autoPaste"}, {"value", false}});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("cannot create the temporary settings file"), std::string::npos);
  EXPECT_TRUE(s->loadAutoPaste());
}

}  // namespace
}  // namespace quorvo::settings
