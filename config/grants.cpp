#include "config/grants.h"

namespace quorvo::config {

namespace {
// Each window gets what its own views call and nothing more. "main" runs the
// application; "logs" shows and copies the log; "popup" renders model output, so
// it gets the least: no opener, no updater, no process, no shortcuts, no windows.
// Event listening stays in the page (the native side delivers to every window),
// so the shell's listen and unlisten commands are not granted.
const std::set<std::string> kShared = {
    "plugin:log|log",          "plugin:event|emit",
    "plugin:os|locale",        "plugin:clipboard-manager|write_text",
    "plugin:window|set_theme", "store_get",
};

// The events the pages send one another; every other name is the native side's
// (a look-up's result, an account change, the interface language among them:
// the core sends those, and one forged by a page would carry state the core
// never had).
const std::set<std::string> kPageEvents = {
    "popup-hidden", "lookup-discuss", "ask-result", "navigate", "theme-changed",
};

// The windows each event reaches, where not every window.
const std::map<std::string, std::set<std::string>>& eventWindows() {
  static const std::map<std::string, std::set<std::string>> windows = {
      {"deep-link://new-url", {"main"}},
      {"tray-switch-profile", {"main"}},
      {"navigate", {"main"}},
      {"lookup-discuss", {"main"}},
      {"ask-result", {"main"}},
      {"correction-result", {"main", "popup"}},
      {"lookup-result", {"popup"}},
      {"chat-account-reset", {"main", "popup"}},
      {"popup-shown", {"main", "popup"}},
      {"popup-hidden", {"main", "popup"}},
      {"hotkey-capture-grabbed", {"main"}},
  };
  return windows;
}

// The stores that every window may follow; "authStore" is shown to the other
// windows in its initial form.
const std::set<std::string> kSharedStores = {"settings", "interfaceLanguageState"};

// Commands no window may call: the API key is read only inside the core.
const std::set<std::string> kNoWindow = {"get_api_key"};

std::set<std::string> with(std::set<std::string> extra) {
  extra.insert(kShared.begin(), kShared.end());
  return extra;
}
}  // namespace

const std::map<std::string, std::set<std::string>>& commandGrants() {
  static const std::map<std::string, std::set<std::string>> grants = {
      // Hotkeys, notifications, settings, the database and updates are the
      // program's own commands, so their shell plugins are not granted.
      {"main", with({
                   "plugin:app|version",
                   "plugin:clipboard-manager|read_text",
                   "plugin:deep-link|get_current",
                   "plugin:event|emit_to",
                   "plugin:opener|open_url",
                   "plugin:window|show",
                   "plugin:window|set_focus",
                   "plugin:window|start_dragging",
                   "plugin:window|internal_toggle_maximize",
               })},
      {"logs", with({
                   "plugin:window|start_dragging",
                   "read_logs",
                   "logs_tail",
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
  if (kNoWindow.contains(command)) return false;
  const auto& grants = commandGrants();
  auto window = grants.find(windowLabel);
  if (window == grants.end()) return false;
  if (window->second.contains(command)) return true;
  return windowLabel == "main" && !command.starts_with("plugin:");
}

std::string refusedCommandText(const std::string& windowLabel, const std::string& command) {
  return command + " not allowed on window " + windowLabel;
}

StoreView storeView(const std::string& windowLabel, const std::string& store) {
  if (windowLabel == "main" || kSharedStores.contains(store)) return StoreView::Whole;
  if (store == "authStore") return StoreView::Initial;
  return StoreView::Refused;
}

std::string refusedStoreText(const std::string& windowLabel, const std::string& store) {
  return "store " + store + " not available on window " + windowLabel;
}

bool isEventEmittableByPage(const std::string& event, bool testSession) {
  if (kPageEvents.contains(event)) return true;
  return testSession && event.starts_with("e2e-");
}

bool isEventDeliveredTo(const std::string& windowLabel, const std::string& event) {
  // The records of the log are its text, for a window that may read it.
  if (event == "log://log") return isCommandGranted(windowLabel, "read_logs");
  const auto& windows = eventWindows();
  auto it = windows.find(event);
  return it == windows.end() || it->second.contains(windowLabel);
}

std::string refusedEventText(const std::string& windowLabel, const std::string& event) {
  return "event " + event + " not allowed on window " + windowLabel;
}

}  // namespace quorvo::config
