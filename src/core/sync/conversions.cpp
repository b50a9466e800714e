/*
 * Converts column values between the local SQLite form and the backend's JSON form, by each
 * column's kind, and reads and writes ISO-8601 times as microseconds since 1970-01-01 UTC.
 * parseTimestamp turns text into that count through daysFromCivil, and format turns it back
 * through civilFromDays. As a result, created_at and updated_at cross in one millisecond form
 * whatever offset or precision they were written with. JSON values are depth-checked by
 * nestedDeeperThan before they cross; refuseDeep turns one that nests too deep into BadRowValue,
 * which costs only that row.
 */
#include "core/sync/conversions.h"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace quorvo::sync {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so the year starts in March and a
  // leap day falls at its very end; that keeps the day-of-year formula below free of leap-year
  // cases.
  y -= m <= 2 ? 1 : 0;
  // Rounds toward minus infinity for years before zero, so yoe below always lands in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: day 0 gives year 1970, month 1, day 1, and negative counts give
// earlier dates.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: January and February belong to the following civil year.
  y += m <= 2 ? 1 : 0;
}

// Reads exactly `count` decimal digits starting at `at`. It fails instead of reading past the end,
// so a caller may probe a position without checking the length first.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

std::string format(std::int64_t micros, int fractionDigits) {
  // Integer division truncates toward zero, so a negative count needs the correction below. With
  // -1 µs, days is 0 and rest is -1; after the fix rest is 86,399,999,999 and days is -1, which
  // formats as 23:59:59.999 on the day before the epoch.
  std::int64_t days = micros / 86'400'000'000;
  std::int64_t rest = micros % 86'400'000'000;
  if (rest < 0) {
    rest += 86'400'000'000;
    days -= 1;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  const std::int64_t secs = rest / 1'000'000;
  // With 3 digits the microseconds are cut to milliseconds, not rounded: 999,999 µs becomes 999.
  const std::int64_t fraction = fractionDigits == 3 ? (rest % 1'000'000) / 1000 : rest % 1'000'000;
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%0*lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60),
                fractionDigits, static_cast<long long>(fraction));
  return buffer.data();
}

void refuseDeep(const nlohmann::json& value, const ColumnSpec& column) {
  if (nestedDeeperThan(value, kMaxValueDepth))
    throw BadRowValue("column " + column.name + " nests deeper than " +
                      std::to_string(kMaxValueDepth) + " levels");
}

}  // namespace

// Walks with an explicit stack, never recursion. The root counts as depth 1, so [[1]] has depth 2
// and is deeper than a limit of 1. A scalar root is never too deep.
bool nestedDeeperThan(const nlohmann::json& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [node, depth] = open.back();
    open.pop_back();
    if (depth > limit) return true;
    for (const auto& child : *node)
      if (child.is_structured()) open.emplace_back(&child, depth + 1);
  }
  return false;
}

std::optional<std::int64_t> parseTimestamp(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The fixed part takes 19 characters. The length is checked only after the year's digits, but
  // digits() itself refuses to read past the end, so a shorter text still fails safely.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  // Only the ranges are checked here. Day and month are not checked against each other;
  // daysFromCivil just counts whatever day it is given.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the sixth are still consumed but dropped, so ".1234567" gives 123456 µs.
      if (count < 6) fraction = fraction * 10 + (text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to microseconds: ".5" gives 5, then times 10 five times, giving
    // 500,000.
    for (int i = count; i < 6; ++i) fraction *= 10;
  }
  std::int64_t offsetMinutes = 0;
  if (at < text.size()) {
    const char sign = text[at];
    // 'Z' is accepted only as the last character; anything after it fails the parse.
    if ((sign == 'Z' || sign == 'z') && at + 1 == text.size()) {
      at += 1;
    } else if (sign == '+' || sign == '-') {
      // Accepts "+HH", "+HHMM" and "+HH:MM". Any text left after those makes the check below fail.
      int oh = 0, om = 0;
      if (!digits(text, at + 1, 2, oh)) return std::nullopt;
      std::size_t next = at + 3;
      if (next < text.size() && text[next] == ':') ++next;
      if (next < text.size()) {
        if (!digits(text, next, 2, om)) return std::nullopt;
        next += 2;
      }
      if (next != text.size() || oh > 23 || om > 59) return std::nullopt;
      // The offset is subtracted, so a time written at "+02:00" becomes 120 minutes earlier in
      // UTC.
      offsetMinutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
      at = next;
    } else {
      return std::nullopt;
    }
  }
  const std::int64_t days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t seconds =
      days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return seconds * 1'000'000 + fraction;
}

std::string formatIsoMillis(std::int64_t micros) {
  return format(micros, 3);
}

std::string formatIsoMicros(std::int64_t micros) {
  return format(micros, 6);
}

// A time stored as a number, or as text that does not parse, becomes the empty text, not null.
std::string toIsoTimestamp(const data::SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    auto micros = parseTimestamp(*text);
    return micros ? formatIsoMillis(*micros) : std::string();
  }
  return {};
}

std::string toIsoTimestamp(const nlohmann::json& value) {
  if (!value.is_string()) return {};
  auto micros = parseTimestamp(value.get_ref<const std::string&>());
  return micros ? formatIsoMillis(*micros) : std::string();
}

nlohmann::json toRemoteValue(const data::SqlValue& value, const ColumnSpec& column) {
  // Null crosses as null for every kind, before the kind is looked at.
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  switch (column.kind) {
    case ColumnKind::Boolean:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
      if (const auto* r = std::get_if<double>(&value)) return *r != 0.0;
      // Any non-empty text counts as true, including "0" and "false".
      return !std::get<std::string>(value).empty();
    case ColumnKind::Json:
      if (const auto* text = std::get_if<std::string>(&value)) {
        // Parses without exceptions; a text that does not parse comes back as a discarded value,
        // which is turned into BadRowValue here.
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_discarded())
          throw BadRowValue("column " + column.name + " does not hold JSON");
        refuseDeep(parsed, column);
        return parsed;
      }
      break;
    case ColumnKind::Text:
      // Timestamps are sent in the millisecond UTC form whatever precision the local text has.
      // Other text columns fall through unchanged.
      if (column.name == "created_at" || column.name == "updated_at") return toIsoTimestamp(value);
      break;
    case ColumnKind::Integer:
    case ColumnKind::Real:
      break;
  }
  // Fallback: each value keeps the type it is stored as locally, whatever its column's kind.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* r = std::get_if<double>(&value)) return *r;
  return std::get<std::string>(value);
}

data::SqlValue toLocalValue(const nlohmann::json& value, const ColumnSpec& column) {
  if (value.is_null()) return data::sqlNull();
  switch (column.kind) {
    case ColumnKind::Boolean: {
      bool truthy = false;
      if (value.is_boolean())
        truthy = value.get<bool>();
      else if (value.is_number())
        truthy = value.get<double>() != 0.0;
      else if (value.is_string())
        truthy = !value.get_ref<const std::string&>().empty();
      else
        truthy = true;
      return std::int64_t{truthy ? 1 : 0};
    }
    case ColumnKind::Json:
      // A JSON column that arrives as text is stored as that text, without parsing it.
      if (value.is_string()) return value.get<std::string>();
      refuseDeep(value, column);
      return value.dump();
    case ColumnKind::Text:
      if (column.name == "created_at" || column.name == "updated_at") return toIsoTimestamp(value);
      break;
    case ColumnKind::Integer:
    case ColumnKind::Real:
      break;
  }
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::int64_t{value.get<bool>() ? 1 : 0};
  // Integers are tested before other numbers so they stay int64; only non-integral numbers become
  // double.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return value.get<double>();
  // An array or object in a column that is not JSON is stored as its dumped text, after the same
  // depth check.
  refuseDeep(value, column);
  return value.dump();
}

}  // namespace quorvo::sync
