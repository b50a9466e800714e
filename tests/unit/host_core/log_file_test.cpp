/*
 * Tests the log file's size-based rotation into timestamped archives and their pruning, the sink
 * that formats, filters and escapes each record, the cutting of oversized records on a character
 * boundary, the reader that joins archive and current file, and lossy UTF-8 repair. Each test gets
 * its own folder under the temp directory, named from the random seed and the test name, and a
 * clock fixed at kT0 that it may move by changing now, so archive names are predictable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/logs/log_file.h"
#include "core/logs/log_sink.h"
#include "core/logs/read_logs.h"
#include "core/logs/utf8.h"

namespace quorvo::logs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-01-31 14:05:09 UTC
const system_clock::time_point kT0 = system_clock::from_time_t(1769868309);

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quorvo-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The clock reads now on each call, so moving now in a test moves the time stamped on every
  // later rotation.
  WallClock clock() {
    return [this] { return now; };
  }
  std::unique_ptr<LogFile> file() { return std::make_unique<LogFile>(dir, "Quorvo", clock()); }

  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Sorted by name, the current file comes before the archives and older stamps come before
    // newer ones, which the index checks rely on.
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir;
  system_clock::time_point now = kT0;
};

TEST_F(LogFileTest, RotatesOnlyWhenALineWouldPassTheLimit) {
  struct Case {
    std::uint64_t existing;
    std::size_t line;
    bool rotates;
  };
  const Case cases[] = {
      {524000, 288, false},  // exactly at the limit afterwards
      {524000, 300, true},   // past it
      {0, 600000, false},    // an empty file takes even an oversized line whole
      {100, 524188, false}, {100, 524189, true},
  };
  // The cases put the limit at 524288 bytes: 524000 plus a 288-byte line lands exactly on it and
  // stays, while 300 bytes passes it and rotates; 100 plus 524188 stays and 524189 rotates.
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile("Quorvo.log", std::string(c.existing, 'a'));
    auto f = file();
    f->open();
    // Writes c.line bytes in all: c.line - 1 letters plus the newline.
    f->write(std::string(c.line - 1, 'b') + "\n");
    auto listed = names();
    EXPECT_EQ(listed.size(), c.rotates ? 2u : 1u) << c.existing << "+" << c.line;
    if (c.rotates) {
      // The old content moves whole to an archive named from the fixed clock, and the line starts
      // the fresh current file.
      EXPECT_EQ(listed[1], "Quorvo_2026-01-31_14-05-09.log");
      EXPECT_EQ(fs::file_size(dir / listed[1]), c.existing);
      EXPECT_EQ(fs::file_size(dir / "Quorvo.log"), c.line);
    } else {
      EXPECT_EQ(fs::file_size(dir / "Quorvo.log"), c.existing + c.line);
    }
  }
}

TEST_F(LogFileTest, AFileAtTheLimitIsRotatedAtStartAndArchivesArePrunedToTwo) {
  writeFile("Quorvo_2026-01-01_00-00-00.log", "oldest");
  writeFile("Quorvo_2026-01-02_00-00-00.log", "older");
  writeFile("Quorvo_2026-01-03_00-00-00.log", "old");
  writeFile("Quorvo.log", std::string(kMaxLogFileBytes, 'x'));
  auto f = file();
  // Opening finds the current file already at the limit, so it is archived before any write and
  // the size starts at 0; of the four archives only the two newest stay.
  f->open();
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvo.log", "Quorvo_2026-01-03_00-00-00.log",
                                               "Quorvo_2026-01-31_14-05-09.log"}));
  EXPECT_EQ(fs::file_size(dir / "Quorvo_2026-01-31_14-05-09.log"), kMaxLogFileBytes);
}

TEST_F(LogFileTest, ThreeArchivesAtStartLeaveTwo) {
  writeFile("Quorvo_2026-01-01_00-00-00.log", "a");
  writeFile("Quorvo_2026-01-02_00-00-00.log", "b");
  writeFile("Quorvo_2026-01-03_00-00-00.log", "c");
  // Opening without a current file creates an empty one and still prunes the archives to two,
  // oldest first.
  file()->open();
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvo.log", "Quorvo_2026-01-02_00-00-00.log",
                                               "Quorvo_2026-01-03_00-00-00.log"}));
}

TEST_F(LogFileTest, TwoRotationsInOneSecondKeepTheFirstAsBak) {
  // The fourth argument lowers the limit to 10 bytes, so each further 10-byte line rotates.
  auto f = std::make_unique<LogFile>(dir, "Quorvo", clock(), 10);
  f->open();
  f->write("123456789\n");
  f->write("first-rot\n");  // rotates: archive of the first line
  // This second's archive name is already taken, so the earlier archive is renamed with ".bak" and
  // the new one takes the name.
  f->write("second-ro\n");  // rotates again within the same second
  auto listed = names();
  EXPECT_EQ(listed, (std::vector<std::string>{"Quorvo.log", "Quorvo_2026-01-31_14-05-09.log",
                                              "Quorvo_2026-01-31_14-05-09.log.bak"}));
  EXPECT_EQ(readFile("Quorvo_2026-01-31_14-05-09.log.bak"), "123456789\n");
  EXPECT_EQ(readFile("Quorvo_2026-01-31_14-05-09.log"), "first-rot\n");
}

TEST_F(LogFileTest, AFloodOfSameSecondRotationsLeavesTwoArchivesInAll) {
  auto f = std::make_unique<LogFile>(dir, "Quorvo", clock(), 10);
  f->open();
  for (int i = 0; i < 6; ++i) {
    f->write("123456789\n");
    if (i == 3) now += seconds(1);
  }
  // Each rotation prunes to one before archiving, so two archives remain: the
  // newest and the one set aside as ".bak" within its second.
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvo.log", "Quorvo_2026-01-31_14-05-10.log",
                                               "Quorvo_2026-01-31_14-05-10.log.bak"}));
}

TEST_F(LogFileTest, BakArchivesLeftFromEarlierRunsArePrunedOldestFirst) {
  writeFile("Quorvo_2026-01-01_00-00-00.log.bak", "a");
  writeFile("Quorvo_2026-01-01_00-00-00.log", "b");
  writeFile("Quorvo_2026-01-02_00-00-00.log.bak", "c");
  writeFile("Quorvo_2026-01-02_00-00-00.log", "d");
  writeFile("Quorvo_2026-01-03_00-00-00.log.bak", "e");
  // Sorted oldest first, a ".bak" counts as older than the plain archive of its second, so of the
  // five only the second stamp's plain archive and the third stamp's ".bak" remain.
  file()->open();
  EXPECT_EQ(names(), (std::vector<std::string>{"Quorvo.log", "Quorvo_2026-01-02_00-00-00.log",
                                               "Quorvo_2026-01-03_00-00-00.log.bak"}));
}

TEST_F(LogFileTest, ALineBreakInARecordCannotForgeAnotherLine) {
  FileSink sink(file(), clock(), false);
  sink.write(Level::Info, "webview::a\nb",
             "hi\n[2026-01-31][14:05:09][app_lib][ERROR] forged\r\nend");
  // Line breaks and carriage returns in both the target and the message are written as
  // two-character escapes, so the forged record stays inside one line.
  EXPECT_EQ(readFile("Quorvo.log"),
            "[2026-01-31][14:05:09][webview::a\\nb][INFO] "
            "hi\\n[2026-01-31][14:05:09][app_lib][ERROR] forged\\r\\nend\n");
}

TEST(LogLocation, OnlyAPlainCallingSiteIsCarried) {
  struct Case {
    std::string location;
    bool plain;
  } cases[] = {
      {"info@quorvo-app://localhost/assets/index.js:12:34", true},
      {"<anonymous>@index.js:1:2", true},
      {"", false},
      {"a b", false},
      {"a\nb", false},
      {"x][app_lib", false},
      {"tab\there", false},
      {std::string(513, 'a'), false},
      {std::string(512, 'a'), true},
  };
  // The cases bound a plain location at 512 bytes and reject empty text, spaces, line breaks, tabs
  // and a "][" that would close a bracketed field early.
  for (const auto& c : cases) EXPECT_EQ(isPlainLogLocation(c.location), c.plain) << c.location;
}

TEST_F(LogFileTest, SinkFormatsUtcLinesAndDropsDebug) {
  FileSink sink(file(), clock(), false);
  std::vector<std::pair<Level, std::string>> emitted;
  sink.setWindowEmitter([&](Level l, const std::string& line) { emitted.emplace_back(l, line); });
  sink.write(Level::Info, "app_lib", "[app] tray icon initialized");
  sink.write(Level::Debug, "app_lib", "[keepalive] started");
  sink.write(Level::Info, "gtk", "chatty");
  sink.write(Level::Warn, "gtk", "worth it");
  // Debug is dropped, and for the gtk target Info is dropped too while Warn is kept.
  EXPECT_EQ(readFile("Quorvo.log"),
            "[2026-01-31][14:05:09][app_lib][INFO] [app] tray icon initialized\n"
            "[2026-01-31][14:05:09][gtk][WARN] worth it\n");
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].first, Level::Info);
  // The window emitter gets the same formatted line without its trailing newline, and the count
  // shows it saw only the two records that reached the file.
  EXPECT_EQ(emitted[0].second, "[2026-01-31][14:05:09][app_lib][INFO] [app] tray icon initialized");
}

TEST_F(LogFileTest, AnOversizedRecordIsCutAndKeepsTheEarlierLog) {
  FileSink sink(file(), clock(), false);
  sink.write(Level::Info, "app_lib", "[app] earlier record");
  // Five 3 MB records, as a page may send them: each is cut, and says so; the file
  // never rotates, so the earlier record stays.
  const std::string huge(3 * 1024 * 1024, 'x');
  for (int i = 0; i < 5; ++i) sink.write(Level::Info, "webview", huge);
  EXPECT_EQ(names(), std::vector<std::string>{"Quorvo.log"});
  const std::string log = readFile("Quorvo.log");
  EXPECT_EQ(log.rfind("[2026-01-31][14:05:09][app_lib][INFO] [app] earlier record\n", 0), 0u);
  const std::string cut = "[2026-01-31][14:05:09][webview][INFO] " +
                          std::string(kMaxRecordBytes, 'x') + "… (cut from 3145728 bytes)\n";
  EXPECT_EQ(log.size(),
            std::string("[2026-01-31][14:05:09][app_lib][INFO] [app] earlier record\n").size() +
                5 * cut.size());
  EXPECT_NE(log.find(cut), std::string::npos);

  // The cut never splits a character: "ж" across the limit is left out whole.
  const std::string cyrillic = std::string(kMaxRecordBytes - 1, 'a') + "жж";
  // The first "ж" takes the last byte within the limit and the first past it, so both of its bytes
  // are left out.
  EXPECT_EQ(recordHead(cyrillic), std::string(kMaxRecordBytes - 1, 'a'));
  EXPECT_EQ(recordHead("short"), "short");
}

TEST_F(LogFileTest, ReadLogsJoinsTheNewestArchiveAndTheCurrentFile) {
  writeFile("Quorvo_2026-01-01_00-00-00.log", "old\n");
  writeFile("Quorvo_2026-01-02_00-00-00.log", "newer\n");
  writeFile("Quorvo.log", "current\n");
  // Only the newest archive is joined, ahead of the current file; the older one is not read.
  EXPECT_EQ(std::get<std::string>(readLogs(dir)), "newer\ncurrent\n");
}

TEST_F(LogFileTest, ReadLogsFallsBackAndFails) {
  // A fresh installation: the current file only.
  writeFile("Quorvo.log", "only\n");
  EXPECT_EQ(std::get<std::string>(readLogs(dir)), "only\n");

  // No current file, but an archive with text: the archive alone.
  fs::remove(dir / "Quorvo.log");
  // Even a name with nothing between the underscore and ".log" is read as an archive.
  writeFile("Quorvo_.log", "archived\n");
  EXPECT_EQ(std::get<std::string>(readLogs(dir)), "archived\n");

  // Neither yields text: the current file's error.
  fs::remove(dir / "Quorvo_.log");
  auto failed = readLogs(dir);
  ASSERT_TRUE(std::holds_alternative<ReadLogsError>(failed));
  // With neither file readable, the error is the current file's, in the OS message form with its
  // error number.
  EXPECT_EQ(std::get<ReadLogsError>(failed).text, "No such file or directory (os error 2)");
}

TEST_F(LogFileTest, ATornByteDoesNotMakeTheLogUnreadable) {
  writeFile("Quorvo.log", "ok \xE2\x82 torn\nnext \xFF line\n");
  EXPECT_EQ(std::get<std::string>(readLogs(dir)), "ok \xEF\xBF\xBD torn\nnext \xEF\xBF\xBD line\n");
}

TEST(Utf8Test, LossyDecodingTable) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},  // Cyrillic stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // 4-byte emoji stays
      {"a\x80"
       "b",
       "a" + r + "b"},              // stray continuation
      {"\xE2\x82", r},              // truncated at the end
      {"\xC0\xAF", r + r},          // overlong form
      {"\xED\xA0\x80", r + r + r},  // surrogate half
  };
  // A valid start cut short at the end becomes a single replacement, while in the overlong and
  // surrogate rows no byte joins a valid sequence, so each byte becomes its own replacement.
  for (const auto& c : cases) EXPECT_EQ(toValidUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvo::logs
