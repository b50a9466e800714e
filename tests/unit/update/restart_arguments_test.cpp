/*
 * Drives restartArguments with the scheme "quorvo" through a table, where each row pairs the
 * arguments a program started with and the arguments it must restart with. The rows show that an
 * argument with that scheme is dropped even in upper case, other options keep their order, the
 * first element stays even when it looks like a link, and an empty list stays empty.
 */
#include <gtest/gtest.h>

#include "core/update/restart_arguments.h"

namespace quorvo::update {
namespace {

// A program first opened by a sign-in link restarts without it: the link's code
// is used up and would only fail again.
TEST(RestartArguments, KeepTheProgramAndItsOptionsButNoLink) {
  using Args = std::vector<std::string>;
  struct Row {
    const char* name;
    Args started;
    Args restarted;
  };
  const Row rows[] = {
      {"plain start", {"/usr/bin/quorvo"}, {"/usr/bin/quorvo"}},
      {"sign-in link",
       {"/usr/bin/quorvo", "quorvo://auth/callback?code=used"},
       {"/usr/bin/quorvo"}},
      {"any letter case",
       {"/usr/bin/quorvo", "QUORVO://auth/callback?code=x"},
       {"/usr/bin/quorvo"}},
      {"options stay, in order",
       {"/usr/bin/quorvo", "--display=:1", "quorvo:auth", "--sync"},
       {"/usr/bin/quorvo", "--display=:1", "--sync"}},
      {"another scheme or a name that only starts like it stays",
       {"/usr/bin/quorvo", "https://quorvo.test/auth/callback?code=x", "quorvo", "quorvoX:y"},
       {"/usr/bin/quorvo", "https://quorvo.test/auth/callback?code=x", "quorvo", "quorvoX:y"}},
      {"the program itself is never dropped", {"quorvo:odd-name"}, {"quorvo:odd-name"}},
      {"nothing", {}, {}},
  };
  for (const auto& row : rows) {
    // All rows share one loop, so the trace puts the row's name into any failure message.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(restartArguments(row.started, "quorvo"), row.restarted);
  }
}

}  // namespace
}  // namespace quorvo::update
