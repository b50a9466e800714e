/*
 * Checks isNewerSemVer against a table of candidate and running versions. Higher numbers and a
 * leading "v" count as newer, and a release beats its own pre-release. Build metadata does not
 * make a version newer, and neither do malformed, leading-zero, two-part or empty versions.
 */
#include <gtest/gtest.h>

#include "core/update/version.h"

namespace quorvo::update {
namespace {

TEST(SemVerTest, PrecedenceFollowsSemanticVersioning) {
  struct Row {
    const char* candidate;
    const char* running;
    bool newer;
  };
  const Row rows[] = {
      {"0.7.2", "0.7.1", true},
      {"0.7.1", "0.7.1", false},
      {"0.7.0", "0.7.1", false},
      {"1.10.0", "1.9.9", true},
      {"v1.10.0", "1.9.9", true},
      {"1.2.0", "1.2.0-beta.1", true},
      {"1.2.0-beta.2", "1.2.0-beta.1", true},
      {"1.2.0-beta.10", "1.2.0-beta.9", true},
      {"1.2.0-beta", "1.2.0-1", true},
      {"1.2.0-beta.1", "1.2.0-beta", true},
      {"1.2.0+build.5", "1.2.0", false},
      {"1.2", "1.1.0", false},
      {"01.2.0", "1.1.0", false},
      {"1.2.0-", "1.1.0", false},
      {"", "1.1.0", false},
      {"1.2.0", "garbage", false},
  };
  for (const auto& row : rows) {
    // The streamed pair names the failing row, since one test runs every case.
    EXPECT_EQ(isNewerSemVer(row.candidate, row.running), row.newer)
        << row.candidate << " vs " << row.running;
  }
}

}  // namespace
}  // namespace quorvo::update
