#pragma once

#include <map>
#include <set>
#include <string>

namespace quorvo::config {

// The plugin commands ("plugin:<plugin>|<command>") that each window's page may
// call. A plugin command not listed for the calling window is refused before it
// runs; the program's own commands need no grant.
const std::map<std::string, std::set<std::string>>& commandGrants();

// True for a command the window may call: every non-plugin command, and the
// plugin commands granted to that window label.
bool isCommandGranted(const std::string& windowLabel, const std::string& command);

// The text a refused call is rejected with.
std::string refusedCommandText(const std::string& windowLabel, const std::string& command);

}  // namespace quorvo::config
