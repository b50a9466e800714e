#include "core/sync/row_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/sync/conversions.h"

namespace quorvo::sync {

namespace {

using nlohmann::json;

constexpr std::array<const char*, 6> kCefrLevels = {"A1", "A2", "B1", "B2", "C1", "C2"};

// A language tag as BCP 47 writes it (case does not matter there): a language
// of 2-3 letters (with up to three extended subtags of 3) or of 5-8, then an
// optional script of 4 letters ("zh-Hant"), an optional region of 2 letters or
// 3 digits ("es-419", "sr-Latn-RS"), variants ("de-1996"), extensions ("en-u-ca-
// gregory") and a private part ("x-..."). A tag of the private part alone is a
// tag too. Newer devices may write any of them; nothing here reads more than
// the language before the first dash.
bool isLanguageCode(const std::string& text) {
  constexpr std::size_t kMaxTagBytes = 64;
  if (text.empty() || text.size() > kMaxTagBytes) return false;
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const auto dash = text.find('-', at);
    parts.push_back(text.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
    if (dash == std::string::npos) break;
    at = dash + 1;
  }
  auto all = [](const std::string& s, auto pred) {
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return pred(static_cast<unsigned char>(c)); });
  };
  auto alpha = [&](const std::string& s) { return all(s, [](int c) { return std::isalpha(c); }); };
  auto digits = [&](const std::string& s) { return all(s, [](int c) { return std::isdigit(c); }); };
  auto alnum = [&](const std::string& s) { return all(s, [](int c) { return std::isalnum(c); }); };
  auto privatePart = [&](std::size_t from) {
    if (from + 1 >= parts.size()) return false;
    for (std::size_t i = from + 1; i < parts.size(); ++i)
      if (parts[i].empty() || parts[i].size() > 8 || !alnum(parts[i])) return false;
    return true;
  };
  std::size_t i = 0;
  const auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (lower(parts[0]) == "x") return privatePart(0);
  const auto& language = parts[i];
  if (!alpha(language) || language.size() < 2 || language.size() > 8 || language.size() == 4)
    return false;
  ++i;
  if (language.size() <= 3)
    for (int ext = 0; ext < 3 && i < parts.size() && parts[i].size() == 3 && alpha(parts[i]); ++ext)
      ++i;
  if (i < parts.size() && parts[i].size() == 4 && alpha(parts[i])) ++i;  // script
  if (i < parts.size() &&
      ((parts[i].size() == 2 && alpha(parts[i])) || (parts[i].size() == 3 && digits(parts[i]))))
    ++i;  // region
  while (i < parts.size() && alnum(parts[i]) &&
         ((parts[i].size() >= 5 && parts[i].size() <= 8) ||
          (parts[i].size() == 4 && std::isdigit(static_cast<unsigned char>(parts[i][0])))))
    ++i;  // variants
  while (i < parts.size() && parts[i].size() == 1 && alnum(parts[i]) && lower(parts[i]) != "x") {
    // An extension: its singleton, then one or more subtags of 2-8.
    std::size_t j = i + 1;
    while (j < parts.size() && parts[j].size() >= 2 && parts[j].size() <= 8 && alnum(parts[j])) ++j;
    if (j == i + 1) return false;
    i = j;
  }
  if (i < parts.size() && lower(parts[i]) == "x") return privatePart(i);
  return i == parts.size();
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
