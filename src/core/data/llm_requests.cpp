/*
 * Records one model call in llm_requests. The insert is conditioned on the write-owner guard, so a
 * writer whose token does not own the database adds no row and gets LocalWriteRejectedError.
 */
#include "core/data/llm_requests.h"

#include <cmath>

#include "core/logs/log.h"

namespace quorvo::data {

std::int64_t saveLlmRequest(Connection& db, const std::string& model, const llm::LlmUsage& usage,
                            const std::string& status, std::optional<std::int64_t> profileId,
                            const std::optional<BoundaryToken>& writeToken) {
  // The given token is used when present, otherwise the current one.
  const std::string marker = ownerMarker(writeTokenOrCurrent(writeToken));
  // INSERT … SELECT … WHERE makes a failed guard insert zero rows rather than raise an SQL error,
  // and the row count is checked below.
  const auto result = db.execute(
      "INSERT INTO llm_requests (model, prompt_tokens, completion_tokens, total_tokens, "
      "cost_usd, duration_ms, status, profile_id) SELECT $1, $2, $3, $4, $5, $6, $7, $8 WHERE " +
          writeOwnerGuard("$9"),
      {model, static_cast<std::int64_t>(usage.inputTokens),
       static_cast<std::int64_t>(usage.outputTokens), static_cast<std::int64_t>(usage.totalTokens),
       usage.costUsd ? SqlValue(*usage.costUsd) : sqlNull(),
       static_cast<std::int64_t>(std::llround(usage.durationMs)), status,
       profileId ? SqlValue(*profileId) : sqlNull(), marker});
  // Zero rows means the owner guard refused the marker.
  if (result.rowsAffected == 0) throw LocalWriteRejectedError();
  logs::debug("db", "saved llm request " +
                        nlohmann::json({{"id", result.lastInsertId},
                                        {"model", model},
                                        {"status", status},
                                        {"profileId", profileId ? nlohmann::json(*profileId)
                                                                : nlohmann::json(nullptr)}})
                            .dump());
  // The id comes from the same execute call that inserted the row.
  return result.lastInsertId;
}

}  // namespace quorvo::data
