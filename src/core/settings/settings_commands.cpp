/*
 * Registers the settings_set command, which checks the key and the value against its own table
 * before handing them to Settings::set. The checks run on the calling thread. The save runs on the
 * worker pool when one is given, and otherwise on the calling thread, and the reply is sent from
 * whichever thread ran it.
 */
#include "core/settings/settings_commands.h"

#include <map>
#include <string>

namespace quorvo::settings {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;

namespace {
enum class Shape { Text, Flag, OptionalText };

// interfaceLanguage is not in this table, so this command rejects it as unknown. The
// function-local static is built once, on first use.
const std::map<std::string, Shape>& settable() {
  static const std::map<std::string, Shape> keys{
      {"chatAction", Shape::Text},
      {"provider", Shape::Text},
      {"model", Shape::Text},
      {"showPopup", Shape::Flag},
      {"autoPaste", Shape::Flag},
      {"preferOwnKey", Shape::Flag},
      {"autoCheckUpdates", Shape::Flag},
      {"autoDownloadUpdates", Shape::Flag},
      {"autoApplyUpdates", Shape::Flag},
      {"dismissedUpdateVersion", Shape::OptionalText},
      {"hotkey", Shape::Text},
      {"lookupHotkey", Shape::Text},
  };
  return keys;
}

// Stricter than load()'s check: null is accepted only for OptionalText, so a Text or Flag key
// cannot be cleared through this command. The return after the switch covers values outside the
// enum.
bool accepts(Shape shape, const json& value) {
  switch (shape) {
    case Shape::Text:
      return value.is_string();
    case Shape::Flag:
      return value.is_boolean();
    case Shape::OptionalText:
      return value.is_string() || value.is_null();
  }
  return false;
}
}  // namespace

void addSettingsCommands(commands::CommandTable& table, std::shared_ptr<Settings> settings,
                         WorkerPool* workers) {
  table.add(CommandSpec{
      "settings_set",
      {{"key", commands::args::text()}, {"value", commands::args::any()}},
      [settings, workers](const json& a, const commands::Caller&, commands::Reply reply) {
        const auto key = a["key"].get<std::string>();
        const json value = a["value"];
        auto it = settable().find(key);
        if (it == settable().end()) {
          reply(CommandResult::failure("unknown setting " + key));
          return;
        }
        if (!accepts(it->second, value)) {
          reply(CommandResult::failure("invalid value for setting " + key + ": " +
                                       commands::args::describe(value)));
          return;
        }
        // The job captures settings, key, value and reply by copy, so it stays valid after this
        // handler returns. Any exception from set(), including SettingsSaveError, becomes a
        // failure reply carrying its text.
        auto job = [settings, key, value, reply] {
          try {
            settings->set(key, value);
            reply(CommandResult::success());
          } catch (const std::exception& e) {
            reply(CommandResult::failure(e.what()));
          }
        };
        if (workers) {
          workers->post(job);
        } else {
          job();
        }
      }});
}

}  // namespace quorvo::settings
