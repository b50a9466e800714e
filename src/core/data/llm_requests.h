#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/call/llm_types.h"

namespace quorvo::data {

// Records one model call (status "success" or "error") under the write guard;
// answers the record's id or throws LocalWriteRejectedError.
std::int64_t saveLlmRequest(Connection& db, const std::string& model, const llm::LlmUsage& usage,
                            const std::string& status,
                            std::optional<std::int64_t> profileId = std::nullopt,
                            const std::optional<BoundaryToken>& writeToken = std::nullopt);

}  // namespace quorvo::data
