#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/data/sqlite_connection.h"
#include "core/sync/sync_tables.h"

namespace quorvo::sync {

// A value of one row that cannot cross to the other side (a local JSON column
// that does not parse, say). It costs that row, not the pass.
class BadRowValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Microseconds since 1970-01-01 UTC of an ISO-8601 date-time ("T" or blank
// between date and time, optional fraction, "Z" or a numeric offset). A text
// without an offset is UTC, as SQLite writes its times.
std::optional<std::int64_t> parseTimestamp(std::string_view text);

// YYYY-MM-DDTHH:MM:SS.mmmZ and YYYY-MM-DDTHH:MM:SS.ffffffZ.
std::string formatIsoMillis(std::int64_t micros);
std::string formatIsoMicros(std::int64_t micros);

// The millisecond UTC form of a time, the empty text for null or a text that
// does not read as a time; finer digits are cut off.
std::string toIsoTimestamp(const data::SqlValue& value);
std::string toIsoTimestamp(const nlohmann::json& value);

// How deep a JSON column's value may nest. Copying, writing or comparing a
// value recurses once per level, so a deeper one would take the thread's
// stack with it; no value of ours comes near this.
inline constexpr std::size_t kMaxValueDepth = 64;

// True when `value` nests more than `limit` arrays or objects deep. Walks
// without recursion, however deep the value.
bool nestedDeeperThan(const nlohmann::json& value, std::size_t limit);

// Local value -> backend payload value, by the column's kind. Throws
// BadRowValue for a JSON column whose text does not parse or nests deeper
// than kMaxValueDepth.
nlohmann::json toRemoteValue(const data::SqlValue& value, const ColumnSpec& column);

// Backend value -> local value, by the column's kind. Throws BadRowValue for
// a value nested deeper than kMaxValueDepth.
data::SqlValue toLocalValue(const nlohmann::json& value, const ColumnSpec& column);

}  // namespace quorvo::sync
