#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/data/sqlite_connection.h"
#include "core/data/vocabulary.h"

namespace quorvo::history {

// What the History view shows of one profile, read in one go so the three lists
// always belong to the same profile: {corrections, categories, vocabulary}.
// Each saved entry carries its parsed context (null when it is no JSON object)
// and `legacy`: it no longer passes the learning-unit check.
nlohmann::json historyLists(data::Connection& db, std::int64_t profileId);

// A saved entry that would not pass the learning-unit check today. A chat
// source passes; an entry without a stored learning unit is held to the
// stricter rules of the older versions that wrote it.
bool isLegacyEntry(const data::VocabularyGapRow& row);

// The errors of one correction, in stored order.
nlohmann::json correctionErrors(data::Connection& db, std::int64_t correctionId);

}  // namespace quorvo::history
