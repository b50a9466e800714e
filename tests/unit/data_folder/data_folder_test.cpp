/*
 * Checks how the per-application data folder is chosen from XDG_DATA_HOME and HOME. Each table row
 * sets both variables, then either dataDirProblem reports nothing and appDataDir returns the
 * expected path, or dataDirProblem reports a problem and appDataDir throws.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/app/paths.h"

namespace quorvo {
namespace {

// Sets or unsets one variable for the scope of a case.
class ScopedEnv {
 public:
  // The old value is saved before anything changes, so the destructor can put it back; a null
  // value unsets the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it had none, so one row's environment
  // never reaches the next row or test.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolderTest, FollowsXdgThenHomeAndNeverFallsBackToASharedFolder) {
  struct Row {
    const char* xdg;
    const char* home;
    const char* folder;  // none: the program refuses to start
  };
  // Expected behaviour: an absolute XDG_DATA_HOME wins even without HOME. A relative, empty or
  // unset XDG_DATA_HOME falls back to HOME plus .local/share. With neither usable, there is no
  // folder.
  const Row rows[] = {
      {"/data", "/home/a", "/data/dev.quorvo.app"},
      {"relative", "/home/a", "/home/a/.local/share/dev.quorvo.app"},
      {nullptr, "/home/a", "/home/a/.local/share/dev.quorvo.app"},
      {"", "/home/a", "/home/a/.local/share/dev.quorvo.app"},
      {"/data", nullptr, "/data/dev.quorvo.app"},
      {nullptr, nullptr, nullptr},
      {"relative", "", nullptr},
  };
  for (const auto& row : rows) {
    // Both guards live only for one iteration and are destroyed in reverse order, restoring HOME
    // first and then XDG_DATA_HOME.
    ScopedEnv xdg("XDG_DATA_HOME", row.xdg);
    ScopedEnv home("HOME", row.home);
    const std::string name =
        std::string(row.xdg ? row.xdg : "(unset)") + " " + (row.home ? row.home : "(unset)");
    if (row.folder) {
      EXPECT_EQ(dataDirProblem(), std::nullopt) << name;
      EXPECT_EQ(appDataDir("dev.quorvo.app"), row.folder) << name;
    } else {
      EXPECT_NE(dataDirProblem(), std::nullopt) << name;
      EXPECT_THROW(appDataDir("dev.quorvo.app"), std::runtime_error) << name;
    }
  }
}

}  // namespace
}  // namespace quorvo
