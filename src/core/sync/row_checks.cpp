#include "core/sync/row_checks.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/sync/conversions.h"

namespace quorvo::sync {

namespace {

using nlohmann::json;

constexpr std::array<const char*, 6> kCefrLevels = {"A1", "A2", "B1", "B2", "C1", "C2"};

// "de", "pt-BR": two or three lower-case letters, then an optional region.
bool isLanguageCode(const std::string& text) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto dash = text.find('-');
  const std::string language = text.substr(0, dash);
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), lower))
    return false;
  if (dash == std::string::npos) return true;
  const std::string region = text.substr(dash + 1);
  return region.size() == 2 && std::all_of(region.begin(), region.end(), upper);
}

const char* kindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Text:
      return "a text";
    case ColumnKind::Integer:
      return "an integer";
    case ColumnKind::Real:
      return "a number";
    case ColumnKind::Boolean:
      return "true or false";
    case ColumnKind::Json:
      return "JSON";
  }
  return "a value";
}

bool fitsKind(const json& value, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Text:
      return value.is_string();
    case ColumnKind::Integer:
      return value.is_number_integer();
    case ColumnKind::Real:
      return value.is_number();
    case ColumnKind::Boolean:
      return value.is_boolean() || (value.is_number_integer() && (value == 0 || value == 1));
    case ColumnKind::Json:
      return true;
  }
  return false;
}

std::optional<std::string> profileRules(const json& row) {
  const auto lang = row.find("lang_code");
  if (lang == row.end() || !lang->is_string() || !isLanguageCode(lang->get<std::string>()))
    return "lang_code is not a language code";
  const auto level = row.find("level");
  if (level == row.end() || !level->is_string() ||
      std::find(kCefrLevels.begin(), kCefrLevels.end(), level->get<std::string>()) ==
          kCefrLevels.end())
    return "level is not a CEFR level";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> whyUnfit(const SyncTableSpec& spec, const json& row) {
  if (!row.is_object()) return "the row is not an object";
  const auto id = row.find("id");
  if (id == row.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return "the row has no text id";
  for (const auto& column : spec.columns) {
    // Stored as null, a missing column would blank the value this device
    // holds: the backend's table has drifted from ours.
    const auto found = row.find(column.name);
    if (found == row.end()) return column.name + " is missing";
    const json& value = *found;
    if (value.is_null()) continue;
    if (column.kind == ColumnKind::Json && nestedDeeperThan(value, kMaxValueDepth))
      return column.name + " nests deeper than " + std::to_string(kMaxValueDepth) + " levels";
    // A parent is named by its backend id.
    const ColumnKind kind = spec.foreignKey(column.name) ? ColumnKind::Text : column.kind;
    if (!fitsKind(value, kind))
      return column.name + " is not " + kindName(kind) + " but " + value.type_name();
    if ((column.name == "created_at" || column.name == "updated_at") &&
        !parseTimestamp(value.get_ref<const std::string&>()))
      return column.name + " is not a time";
  }
  const auto updated = row.find("updated_at");
  if (updated == row.end() || !updated->is_string()) return "updated_at is missing";
  if (spec.table == "language_profiles") return profileRules(row);
  return std::nullopt;
}

}  // namespace quorvo::sync
