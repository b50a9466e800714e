#pragma once

#include <map>
#include <set>
#include <string>

namespace quorvo::config {

// The commands that each window's page may call: plugin commands
// ("plugin:<plugin>|<command>") and the program's own commands. A command not
// granted to the calling window is refused before it runs.
const std::map<std::string, std::set<std::string>>& commandGrants();

// True for a command the window may call: the commands granted to that window
// label, and for "main", which runs the whole application, every one of the
// program's own commands as well. An own command that no window lists is thus
// "main" only until a window's views need it.
bool isCommandGranted(const std::string& windowLabel, const std::string& command);

// The text a refused call is rejected with.
std::string refusedCommandText(const std::string& windowLabel, const std::string& command);

// True for an event name a page may emit. The program's own events (deep links,
// store changes, log records, tray actions, keepalive, correction results, the
// popup being shown) come from the native side only; a test session may also
// emit its own "e2e-" events.
bool isEventEmittableByPage(const std::string& event, bool testSession);

// The text a refused emit is rejected with.
std::string refusedEventText(const std::string& windowLabel, const std::string& event);

}  // namespace quorvo::config
