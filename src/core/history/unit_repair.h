#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/text/learning_unit.h"

namespace quorvo::history {

struct LearningUnitOwner {
  std::int64_t profileId = 0;
  std::string targetLang;
  std::string meaningLang;
};

// The chat state a save belongs to: its profile and the sign-in it was begun under.
struct ChatOrigin {
  std::int64_t profileId = 0;
  data::BoundaryToken token;
  nlohmann::json value;  // the chat store's own form of the origin, opaque here
};

// Where the current chat origin comes from, and whether a taken one still is it.
struct ChatOrigins {
  std::function<std::optional<ChatOrigin>()> current;
  std::function<bool(const ChatOrigin&)> isCurrent;
};

// The repair dialog's check of the two faces against the owner's languages
// (the unit's example rides along): {ok, reason, face, unit}.
nlohmann::json checkRepairUnit(const nlohmann::json& unit, const std::string& targetLang,
                               const std::string& meaningLang);

enum class RepairOutcome {
  Stale,          // the origin was no longer current: nothing saved
  Saved,          // saved, and the origin is still current
  SavedElsewhere  // saved, but the origin changed meanwhile: the view has moved on
};

// Saves the repaired unit as a new entry of the origin's profile, under the
// origin's sign-in. Throws the save's failure ("Invalid learning unit: …",
// LocalWriteRejectedError, database errors).
RepairOutcome repairLearningUnit(data::Connection& db, const nlohmann::json& unit,
                                 const LearningUnitOwner& owner, const ChatOrigin& origin,
                                 const ChatOrigins& origins);

}  // namespace quorvo::history
