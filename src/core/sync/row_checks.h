#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sync/sync_tables.h"

namespace quorvo::sync {

// Why a row the backend sent cannot be stored here: a column of ours it lacks,
// a value of the wrong type for its column, one nested too deep, a time that does not read, a
// language or level no profile can have. Nothing when it fits. Parents are looked up later; only
// the form of their ids is checked here.
std::optional<std::string> whyUnfit(const SyncTableSpec& spec, const nlohmann::json& row);

}  // namespace quorvo::sync
