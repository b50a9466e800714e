/*
 * Checks readLastLogLines against a slow reference, lastLines. Each case writes a current file,
 * Quorvo.log, and sometimes two dated archives into a per-process temporary directory. The result
 * must equal the last n lines of the newer archive followed by the current file. Further tests
 * cover the error when nothing can be read and the replacement of torn UTF-8.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/logs/log_tail.h"

namespace quorvo::logs {
namespace {

namespace fs = std::filesystem;

// The last `n` lines of `text` as the view splits it, the slow way.
std::string lastLines(const std::string& text, std::size_t n) {
  // A line starts at index 0 and after each line feed. Text after the last line feed is a line,
  // and a final line feed starts none. For "a\n\n\nb\n\n" the starts are 0, 2, 3, 4 and 6; the
  // last 3 lines begin at index 3, giving "\nb\n\n".
  std::vector<std::size_t> starts;  // where each line begins
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || text[i - 1] == '\n') starts.push_back(i);
  }
  // With no more lines than asked for, the whole text is returned.
  if (starts.size() <= n) return text;
  return text.substr(starts[starts.size() - n]);
}

// Lines are numbered from `from` and padded with 'x' to at least `width` characters before the
// line feed. This lets a case set how many bytes its lines take relative to the read chunks.
std::string numbered(int from, int count, std::size_t width = 40) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    std::string line = "[2026-01-31][14:05:09][app_lib][INFO] line " + std::to_string(i) + " ";
    line.resize(std::max(line.size(), width), 'x');
    out += line + "\n";
  }
  return out;
}

class LogTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time apart.
    dir_ = fs::temp_directory_path() / ("quorvo-log-tail-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    // Binary mode writes line feeds byte for byte, so the expected text matches on every platform.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

// The tail equals the last lines of what `read_logs` answers, whatever the split
// between the archive and the current file and wherever the read chunks end.
TEST_F(LogTailTest, EqualsTheLastLinesOfArchiveAndCurrentFile) {
  struct Row {
    const char* name;
    std::optional<std::string> archive;
    std::string current;
    std::size_t lines;
  };
  const Row rows[] = {
      {"empty current file", std::nullopt, "", 5},
      {"fewer lines than wanted", std::nullopt, numbered(0, 3), 5},
      {"exactly the wanted lines", std::nullopt, numbered(0, 5), 5},
      {"more lines than wanted", std::nullopt, numbered(0, 9), 5},
      {"no final line feed", std::nullopt, numbered(0, 9) + "partial", 5},
      {"empty lines count", std::nullopt, "a\n\n\nb\n\n", 3},
      {"archive fills the rest", numbered(0, 10), numbered(10, 3), 5},
      {"current alone is enough", numbered(0, 10), numbered(10, 7), 5},
      {"empty current with archive", numbered(0, 10), "", 4},
      {"lines across read chunks", numbered(0, 1000), numbered(1000, 3000, 150), 2500},
      {"one line longer than a chunk", std::nullopt,
       numbered(0, 2) + std::string(200000, 'y') + "\n" + numbered(2, 2), 3},
      {"the window's five thousand", numbered(0, 4000, 120), numbered(4000, 3000, 90),
       kLogWindowLines},
  };
  for (const auto& row : rows) {
    // The directory is recreated for each row, so one row's files do not leak into the next.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (row.archive) write("Quorvo_2026-01-30_10-00-00.log", *row.archive);
    // This second archive's content never appears in the expected text, so only the other archive
    // may be read.
    if (row.archive) write("Quorvo_2026-01-29_10-00-00.log", "older archive, never read\n");
    write("Quorvo.log", row.current);
    auto result = readLastLogLines(dir_, row.lines);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << row.name;
    // Compared as a flag, as a mismatch of thousands of lines helps no one when printed.
    const std::string& got = std::get<std::string>(result);
    // The reference is applied to archive plus current joined, so lines may come from both files.
    const std::string want = lastLines(row.archive.value_or("") + row.current, row.lines);
    EXPECT_TRUE(got == want) << row.name << ": got " << got.size() << " bytes starting "
                             << got.substr(0, 60) << ", want " << want.size() << " bytes starting "
                             << want.substr(0, 60);
  }
}

TEST_F(LogTailTest, FailsOnlyWhenNothingCouldBeRead) {
  auto none = readLastLogLines(dir_, 10);
  ASSERT_TRUE(std::holds_alternative<ReadLogsError>(none));
  // With no log files at all, the call fails and reports the OS error text.
  EXPECT_EQ(std::get<ReadLogsError>(none).text, "No such file or directory (os error 2)");

  write("Quorvo_2026-01-30_10-00-00.log", numbered(0, 3));
  auto archiveOnly = readLastLogLines(dir_, 2);
  ASSERT_TRUE(std::holds_alternative<std::string>(archiveOnly));
  // An archive alone is enough: the last 2 of its 3 lines come back with no current file present.
  EXPECT_EQ(std::get<std::string>(archiveOnly), numbered(1, 2));

  auto noDir = readLastLogLines(dir_ / "missing", 2);
  EXPECT_TRUE(std::holds_alternative<ReadLogsError>(noDir));
}

TEST_F(LogTailTest, TornUtf8IsReplacedNotFatal) {
  // The lone 0xC3 lead byte is replaced by U+FFFD, encoded as EF BF BD, instead of failing the
  // read.
  write("Quorvo.log", "ok\nbad \xC3\nend\n");
  auto result = readLastLogLines(dir_, 2);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "bad \xEF\xBF\xBD\nend\n");
}

}  // namespace
}  // namespace quorvo::logs
