/*
 * Backs the chat's repair dialog: checkRepairUnit turns the validator's verdict into JSON.
 * repairLearningUnit saves only while the chat origin is current, then checks again to tell
 * whether the view moved on during the save.
 */
#include "core/history/unit_repair.h"

#include "core/data/vocabulary.h"

namespace quorvo::history {

using nlohmann::json;

json checkRepairUnit(const json& unit, const std::string& targetLang,
                     const std::string& meaningLang) {
  llm::text::LearningUnitOptions options;
  // An empty language leaves that option at its default instead of demanding an empty code.
  if (!targetLang.empty()) options.targetLang = targetLang;
  if (!meaningLang.empty()) options.meaningLang = meaningLang;
  auto check = llm::text::validateLearningUnit(unit, options);
  json out{{"ok", check.ok}};
  if (check.ok) {
    out["unit"] = check.unit;
  } else {
    out["reason"] = check.reason;
    out["face"] = check.face;
  }
  return out;
}

RepairOutcome repairLearningUnit(data::Connection& db, const json& unit,
                                 const LearningUnitOwner& owner, const ChatOrigin& origin,
                                 const ChatOrigins& origins) {
  if (!origins.isCurrent(origin)) return RepairOutcome::Stale;
  data::saveLearningUnit(db, unit, owner.profileId, owner.targetLang, owner.meaningLang, "",
                         origin.token);
  // The second check cannot undo the save; it only tells the caller the view has moved on.
  return origins.isCurrent(origin) ? RepairOutcome::Saved : RepairOutcome::SavedElsewhere;
}

}  // namespace quorvo::history
