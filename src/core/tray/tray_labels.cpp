/*
 * Reads the tray's nine labels from JSON, either an object keyed by name or an array in a fixed
 * order, or fills them from the interface dictionary. A single field table links each label member
 * to its JSON key, its array position and its dictionary key, so all three readers walk the same
 * nine entries in the same order. Failures come back as the message string in the variant, never
 * as an exception.
 */
#include "core/tray/tray_labels.h"

#include <array>
#include <set>
#include <utility>

#include "core/commands/command_table.h"

namespace quorvo::tray {

using nlohmann::json;

namespace {
using Field = std::string TrayLabels::*;
struct FieldSpec {
  const char* key;
  Field field;
  const char* dictionaryKey;
};
// An entry's position here is the array index it is read from, and its key is the name an object
// must carry.
constexpr std::array<FieldSpec, 9> kFields{{
    {"chat", &TrayLabels::chat, "nav.chat"},
    {"practice", &TrayLabels::practice, "nav.practice"},
    {"history", &TrayLabels::history, "nav.history"},
    {"settings", &TrayLabels::settings, "nav.settings"},
    {"quit", &TrayLabels::quit, "common.quit"},
    {"statusReady", &TrayLabels::statusReady, "tray.statusReady"},
    {"statusProcessing", &TrayLabels::statusProcessing, "tray.statusProcessing"},
    {"statusDone", &TrayLabels::statusDone, "tray.statusDone"},
    {"statusError", &TrayLabels::statusError, "tray.statusError"},
}};

// The optional is inverted: empty means the value is a string, and a present value is the mismatch
// message.
std::optional<std::string> notText(const json& v) {
  if (v.is_string()) return std::nullopt;
  return "invalid type: " + commands::args::describe(v) + ", expected a string";
}
}  // namespace

std::variant<TrayLabels, std::string> readTrayLabels(const json& value) {
  TrayLabels labels;
  if (value.is_array()) {
    // For example, eight elements answer "invalid length 8, expected struct TrayLabels with 9
    // elements". The first non-string element stops the read and drops what was filled.
    if (value.size() != kFields.size()) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct TrayLabels with 9 elements";
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto mismatch = notText(value[i])) return *mismatch;
      labels.*(kFields[i].field) = value[i].get<std::string>();
    }
    return labels;
  }
  if (!value.is_object()) {
    return "invalid type: " + commands::args::describe(value) + ", expected struct TrayLabels";
  }
  for (const auto& spec : kFields) {
    // Keys are checked in table order, so with several absent the first one in that order is
    // named. Keys outside the table are never looked at.
    if (!value.contains(spec.key)) return std::string("missing field `") + spec.key + "`";
    const json& text = value.at(spec.key);
    if (auto mismatch = notText(text)) return *mismatch;
    labels.*(spec.field) = text.get<std::string>();
  }
  return labels;
}

std::variant<TrayLabels, std::string> readTrayLabelsText(std::string_view text) {
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  // Depth 1 limits the watch to keys of the top-level object. Only a repeat of one of the nine
  // field keys is recorded, and only the first such repeat. Returning true keeps every parsed
  // value.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second && !duplicate) {
        for (const auto& field : kFields) {
          if (key == field.key) duplicate = key;
        }
      }
    }
    return true;
  };
  // With exceptions off, any syntax error yields a discarded value, reported as "invalid JSON".
  // The duplicate check runs before the shape check, so it takes precedence over a missing field.
  json value = json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded()) return std::string("invalid JSON");
  if (duplicate) return "duplicate field `" + *duplicate + "`";
  return readTrayLabels(value);
}

TrayLabels trayLabelsFromLanguage(const i18n::Translator& translator, const std::string& lang) {
  TrayLabels labels;
  for (const auto& spec : kFields)
    labels.*(spec.field) = translator.translate(lang, spec.dictionaryKey);
  return labels;
}

}  // namespace quorvo::tray
