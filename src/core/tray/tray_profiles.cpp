/*
 * Reads the profile list the page sends as JSON into TrayProfileEntry values. readEntry first
 * gathers the three fields by position or by key, then checks their types, and writes the entry
 * only after every check passes. readTrayProfiles stops at the first entry that fails and answers
 * that entry's text, so a list is taken whole or not at all.
 */
#include "core/tray/tray_profiles.h"

#include <array>
#include <optional>

#include "core/commands/command_table.h"

namespace quorvo::tray {

using nlohmann::json;

namespace {
std::optional<std::string> readEntry(const json& value, TrayProfileEntry& out) {
  static const std::array<const char*, 3> kKeys{"id", "langCode", "level"};
  std::array<const json*, 3> fields{};
  if (value.is_array()) {
    if (value.size() != 3) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct TrayProfileEntry with 3 elements";
    }
    // Array form: position 0 is id, 1 is langCode and 2 is level.
    for (std::size_t i = 0; i < 3; ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 3; ++i) {
      auto found = value.find(kKeys[i]);
      if (found == value.end()) return std::string("missing field `") + kKeys[i] + "`";
      fields[i] = &*found;
    }
  } else {
    return "invalid type: " + commands::args::describe(value) +
           ", expected struct TrayProfileEntry";
  }
  // The id goes through the command table's i64 check first, so the get below runs only on a value
  // that check accepted.
  if (auto mismatch = commands::args::i64()(*fields[0])) return mismatch;
  for (std::size_t i = 1; i < 3; ++i) {
    if (!fields[i]->is_string()) {
      return "invalid type: " + commands::args::describe(*fields[i]) + ", expected a string";
    }
  }
  out.id = fields[0]->get<std::int64_t>();
  out.langCode = fields[1]->get<std::string>();
  out.level = fields[2]->get<std::string>();
  return std::nullopt;
}
}  // namespace

std::variant<std::vector<TrayProfileEntry>, std::string> readTrayProfiles(const json& value) {
  if (!value.is_array()) {
    return "invalid type: " + commands::args::describe(value) + ", expected a sequence";
  }
  std::vector<TrayProfileEntry> entries;
  entries.reserve(value.size());
  for (const auto& item : value) {
    TrayProfileEntry entry;
    // One bad entry rejects the whole list; no partial list is returned.
    if (auto mismatch = readEntry(item, entry)) return *mismatch;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quorvo::tray
