#include "config/grants.h"

namespace quorvo::config {

namespace {
// Each window gets what its own views call and nothing more. "main" runs the
// application; "logs" shows and copies the log; "popup" renders model output, so
// it gets the least: no opener, no updater, no process, no shortcuts, no windows.
const std::set<std::string> kShared = {
    "plugin:log|log",          "plugin:event|emit", "plugin:event|listen",
    "plugin:event|unlisten",   "plugin:os|locale",  "plugin:clipboard-manager|write_text",
    "plugin:window|set_theme", "store_get",
};

// The events the pages send one another; every other name is the native side's.
const std::set<std::string> kPageEvents = {
    "popup-hidden", "lookup-discuss", "lookup-result",      "ask-result",
    "navigate",     "theme-changed",  "chat-account-reset", "interface-language-changed",
};

std::set<std::string> with(std::set<std::string> extra) {
  extra.insert(kShared.begin(), kShared.end());
  return extra;
}
}  // namespace

const std::map<std::string, std::set<std::string>>& commandGrants() {
  static const std::map<std::string, std::set<std::string>> grants = {
      {"main", with({
                   "plugin:app|version",
                   "plugin:clipboard-manager|read_text",
                   "plugin:deep-link|get_current",
                   "plugin:event|emit_to",
                   "plugin:global-shortcut|is_registered",
                   "plugin:global-shortcut|register",
                   "plugin:global-shortcut|unregister",
                   "plugin:notification|is_permission_granted",
                   "plugin:notification|request_permission",
                   "plugin:notification|notify",
                   "plugin:opener|open_url",
                   "plugin:process|restart",
                   "plugin:sql|load",
                   "plugin:sql|execute",
                   "plugin:sql|select",
                   "plugin:store|load",
                   "plugin:store|get",
                   "plugin:store|set",
                   "plugin:store|save",
                   "plugin:updater|check",
                   "plugin:updater|download",
                   "plugin:updater|install",
                   "plugin:window|get_all_windows",
                   "plugin:window|show",
                   "plugin:window|set_focus",
                   "plugin:window|start_dragging",
                   "plugin:window|internal_toggle_maximize",
               })},
      {"logs", with({
                   "plugin:window|start_dragging",
                   "read_logs",
               })},
      // The cards of the popup mark the suggestion the learner picked, check and
      // save a look-up's learning units and close the popup; nothing that reads
      // or writes settings, keys or profiles.
      {"popup", with({
                    "hide_popup",
                    "corrections_mark_suggestion_selected",
                    "learning_save_unit",
                    "lookup_practice_candidates",
                })},
  };
  return grants;
}

bool isCommandGranted(const std::string& windowLabel, const std::string& command) {
  const auto& grants = commandGrants();
  auto window = grants.find(windowLabel);
  if (window == grants.end()) return false;
  if (window->second.contains(command)) return true;
  return windowLabel == "main" && !command.starts_with("plugin:");
}

std::string refusedCommandText(const std::string& windowLabel, const std::string& command) {
  return command + " not allowed on window " + windowLabel;
}

bool isEventEmittableByPage(const std::string& event, bool testSession) {
  if (kPageEvents.contains(event)) return true;
  return testSession && event.starts_with("e2e-");
}

std::string refusedEventText(const std::string& windowLabel, const std::string& event) {
  return "event " + event + " not allowed on window " + windowLabel;
}

}  // namespace quorvo::config
