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

// How much of a published store a window's page sees.
enum class StoreView {
  Whole,    // every snapshot, through "store_get" and as it changes
  Initial,  // the store's state before anything happened, and none of its changes
  Refused,  // nothing: "store_get" is refused and no change is delivered
};

// "main" runs the application and sees every store whole. The popup and logs
// pages draw a correction card and the log, so they see the stores their views
// read (the settings and the interface language); the account store reads there
// as it does before sign-in state is known (no user); every other store (chat,
// profiles, credits, sync, practice, updates) is refused them.
StoreView storeView(const std::string& windowLabel, const std::string& store);

// The text a refused "store_get" is rejected with.
std::string refusedStoreText(const std::string& windowLabel, const std::string& store);

// True for an event name a page may emit. The program's own events (deep links,
// store changes, log records, tray actions, keepalive, correction results, the
// popup being shown) come from the native side only; a test session may also
// emit its own "e2e-" events.
bool isEventEmittableByPage(const std::string& event, bool testSession);

// True for a window whose page an event may reach. Most events go where a page
// listens for them: the log's records only to the windows that may read the log,
// a sign-in link with its code only to "main", a card's result only to the popup
// (and to "main", whose lists follow the saved results). Events not named here,
// and the tests' own "e2e-" events, reach every window; store changes follow
// `storeView` as well.
bool isEventDeliveredTo(const std::string& windowLabel, const std::string& event);

// The text a refused emit is rejected with.
std::string refusedEventText(const std::string& windowLabel, const std::string& event);

}  // namespace quorvo::config
