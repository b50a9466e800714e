#include "core/tray/tray_labels.h"

#include <array>
#include <set>
#include <utility>

#include "core/commands/command_table.h"

namespace quorvo::tray {

using nlohmann::json;

namespace {
using Field = std::string TrayLabels::*;
constexpr std::array<std::pair<const char*, Field>, 9> kFields{{
    {"chat", &TrayLabels::chat},
    {"practice", &TrayLabels::practice},
    {"history", &TrayLabels::history},
    {"settings", &TrayLabels::settings},
    {"quit", &TrayLabels::quit},
    {"statusReady", &TrayLabels::statusReady},
    {"statusProcessing", &TrayLabels::statusProcessing},
    {"statusDone", &TrayLabels::statusDone},
    {"statusError", &TrayLabels::statusError},
}};

std::optional<std::string> notText(const json& v) {
  if (v.is_string()) return std::nullopt;
  return "invalid type: " + commands::args::describe(v) + ", expected a string";
}
}  // namespace

std::variant<TrayLabels, std::string> readTrayLabels(const json& value) {
  TrayLabels labels;
  if (value.is_array()) {
    if (value.size() != kFields.size()) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct TrayLabels with 9 elements";
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto mismatch = notText(value[i])) return *mismatch;
      labels.*(kFields[i].second) = value[i].get<std::string>();
    }
    return labels;
  }
  if (!value.is_object()) {
    return "invalid type: " + commands::args::describe(value) + ", expected struct TrayLabels";
  }
  for (const auto& [key, field] : kFields) {
    if (!value.contains(key)) return std::string("missing field `") + key + "`";
    const json& text = value.at(key);
    if (auto mismatch = notText(text)) return *mismatch;
    labels.*field = text.get<std::string>();
  }
  return labels;
}

std::variant<TrayLabels, std::string> readTrayLabelsText(std::string_view text) {
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second && !duplicate) {
        for (const auto& field : kFields) {
          if (key == field.first) duplicate = key;
        }
      }
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded()) return std::string("invalid JSON");
  if (duplicate) return "duplicate field `" + *duplicate + "`";
  return readTrayLabels(value);
}

}  // namespace quorvo::tray
