/*
 * Tests the Linux file installer against real files in a temporary folder. Each fixture builds a
 * per-process root holding bin/quorvo with "old" and a separate package with "new", and deletes
 * the root afterwards. The install tests pass a verifier that sees the staged copy before it
 * replaces the program, then check the contents, the permission bits and that bin holds exactly
 * one entry, so no staged copy is left behind. One test forks a non-root child so the read-only
 * folder really refuses writes, and one checks that restart refuses a missing program without
 * calling its callback.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/file_installer.h"

namespace quorvo::platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  // Opened in binary mode so the contents compare byte for byte with what was written.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart, and remove_all clears a root left over
    // from an earlier run that had the same id.
    root_ = fs::temp_directory_path() / ("quorvo-installer-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    program_ = root_ / "bin" / "quorvo";
    std::ofstream(program_) << "old";
    package_ = root_ / "package";
    std::ofstream(package_) << "new";
    // Readable by anyone, so an unprivileged child can use it.
    fs::permissions(root_, fs::perms(0755));
    // The package starts at 0644, so the 0755 checked after an install is set by the installer and
    // not copied from the package.
    fs::permissions(package_, fs::perms(0644));
  }
  void TearDown() override { fs::remove_all(root_); }

  // One entry means only the program is left: no staged copy and no backup survived the install.
  std::size_t entries() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(root_ / "bin"), fs::directory_iterator()));
  }

  fs::path root_, program_, package_;
};

TEST_F(FileInstallerTest, ReplacesTheProgramWithAnExecutableVerifiedCopy) {
  fs::path checked;
  FileInstaller installer(program_, nullptr);
  // Returning an empty optional accepts the staged copy, and any string rejects it with that text.
  auto failure = installer.install(package_, [&](const fs::path& copy) {
    checked = copy;
    // The copy must already sit in the program's own folder when it is checked, before it replaces
    // the program.
    EXPECT_EQ(copy.parent_path(), program_.parent_path());
    EXPECT_EQ(readFile(copy), "new");
    return std::optional<std::string>();
  });
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_FALSE(checked.empty());
  EXPECT_EQ(readFile(program_), "new");
  // Masking with perms::all drops special bits, so this compares only the nine rwx bits: 0644 on
  // the package must become 0755 on the installed program.
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileInstallerTest, ACopyThatFailsItsCheckLeavesNothingBehind) {
  FileInstaller installer(program_, nullptr);
  auto failure = installer.install(
      package_, [](const fs::path&) { return std::optional<std::string>("does not verify"); });
  // The verifier's text comes back unchanged as the install's failure, and the old program stays.
  EXPECT_EQ(failure, "does not verify");
  EXPECT_EQ(readFile(program_), "old");
  EXPECT_EQ(entries(), 1u);
}

// A system-wide install: the program's folder is not the user's to write. Root
// may write anywhere, so the install runs in a child that is not root.
TEST_F(FileInstallerTest, ReadOnlyProgramFolderFailsClearlyAndChangesNothing) {
  // With 0555, bin can be listed and entered but not written to.
  fs::permissions(root_ / "bin", fs::perms(0555));
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipes[0]);
    // A root child gives up its group first and then its user, because after setuid it could no
    // longer change its group; exit code 3 marks a failed drop and is kept apart from 0 and 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    FileInstaller installer(program_, nullptr);
    auto failure = installer.install(package_, nullptr);
    std::string text = failure.value_or("");
    (void)!::write(pipes[1], text.data(), text.size());
    ::_exit(failure ? 0 : 1);
  }
  ::close(pipes[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  // The read only reaches end of file once the child has exited and the parent has closed its own
  // write end, which is why that end is closed first.
  while ((n = ::read(pipes[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipes[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Write access is restored before any ASSERT can return early, so TearDown's remove_all can
  // still delete inside bin.
  fs::permissions(root_ / "bin", fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the install must fail";
  // The expected text is the folder path followed by the system's message for the refused write.
  EXPECT_EQ(text, "cannot write to the program folder " + (root_ / "bin").string() +
                      ": Permission denied");
  EXPECT_EQ(readFile(program_), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileInstallerTest, RestartRefusesAProgramThatCannotRun) {
  bool asked = false;
  // The callback stands in for launching the program and must not be reached when the program does
  // not exist.
  FileInstaller installer(root_ / "bin" / "missing", [&] {
    asked = true;
    return std::optional<std::string>();
  });
  auto failure = installer.restart();
  ASSERT_TRUE(failure);
  // Only the "cannot start" part is checked; the rest of the text is not fixed here.
  EXPECT_NE(failure->find("cannot start"), std::string::npos);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace quorvo::platform
