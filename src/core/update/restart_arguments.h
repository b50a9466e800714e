#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvo::update {

// The command line a restart into an installed update runs: the program and
// the options it was started with, but never a link it was opened with (a
// sign-in link's code is used up by then, and would be sent again).
// `started` is the start's argument list, program first; `linkScheme` the
// program's own link scheme ("quorvo").
std::vector<std::string> restartArguments(const std::vector<std::string>& started,
                                          std::string_view linkScheme);

}  // namespace quorvo::update
