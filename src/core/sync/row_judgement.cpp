#include "core/sync/pass_internal.h"

#include <algorithm>
#include "core/logs/log.h"
#include "core/sync/conversions.h"
#include "core/sync/row_checks.h"

namespace quorvo::sync::pass_internal {

const char* fateName(Fate fate) {
  switch (fate) {
    case Fate::Pushed:
      return "pushed";
    case Fate::Stored:
      return "stored";
    case Fate::Unchanged:
      return "unchanged";
    case Fate::Orphaned:
      return "orphaned";
    case Fate::WaitsForParent:
      return "waiting";
    case Fate::Unfit:
      return "unfit";
    case Fate::TooLarge:
      return "tooLarge";
    case Fate::OutOfRange:
      return "outOfRange";
    case Fate::Refused:
      return "refused";
    case Fate::Rejected:
      return "rejected";
    case Fate::Later:
      return "later";
    case Fate::Dropped:
      return "dropped";
    case Fate::Conflict:
      return "conflict";
  }
  return "unknown";
}

void tally(SyncStats& stats, Fate fate, std::int64_t n) {
  auto skipped = [&](std::int64_t& field) {
    field += n;
    stats.skipped += n;
  };
  switch (fate) {
    case Fate::Pushed:
      stats.pushed += n;
      break;
    case Fate::Stored:
      stats.pulled += n;
      break;
    case Fate::Orphaned:
      stats.orphaned += n;
      break;
    case Fate::Rejected:
      stats.rejected += n;
      break;
    case Fate::Unchanged:
      skipped(stats.unchanged);
      break;
    case Fate::WaitsForParent:
      skipped(stats.waiting);
      break;
    case Fate::Unfit:
      skipped(stats.unfit);
      break;
    case Fate::TooLarge:
      skipped(stats.tooLarge);
      break;
    case Fate::OutOfRange:
      skipped(stats.outOfRange);
      break;
    case Fate::Refused:
      skipped(stats.refused);
      break;
    case Fate::Later:
      skipped(stats.later);
      break;
    case Fate::Dropped:
      skipped(stats.dropped);
      break;
    case Fate::Conflict:
      skipped(stats.conflicts);
      break;
  }
}

std::string cutReason(const std::string& reason) {
  if (reason.size() <= kMaxReasonBytes) return reason;
  std::size_t end = kMaxReasonBytes;
  // Never in the middle of a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
  return reason.substr(0, end) + "...";
}

std::string Pass::tooLargeReason() const {
  return "larger than " + std::to_string(options_.maxRowBytes) + " bytes";
}

std::string Pass::idOf(const json& r) {
  if (!r.is_object()) return {};
  auto id = r.find("id");
  return id != r.end() && id->is_string() ? id->get<std::string>() : std::string();
}

std::unordered_map<std::string, std::size_t> Pass::lastIndexById(const json& page) {
  std::unordered_map<std::string, std::size_t> lastOf;
  for (std::size_t i = 0; i < page.size(); ++i)
    if (auto id = idOf(page[i]); !id.empty()) lastOf[id] = i;
  return lastOf;
}

// What becomes of one backend row that lies in the range asked for, with
// the reason when it is not stored. Reads nothing and writes nothing: what
// it needs of this device (the local copies of the page's rows, their
// parents) was read with the page.
Verdict Pass::judge(const SyncTableSpec& spec, const json& r,
                    const std::unordered_map<std::string, LocalRow>& locals,
                    const RemoteParents& parents) const {
  static const json kNull;
  const std::string id = idOf(r);
  if (id.empty()) return {Fate::Dropped, "the row has no id"};
  if (id.size() > kMaxRemoteIdBytes)
    return {Fate::Dropped, "the id is longer than any id of this backend"};
  if (!options_.userId.empty()) {
    const auto owner = r.find("user_id");
    if (owner != r.end() && (!owner->is_string() || owner->get<std::string>() != options_.userId))
      return {Fate::Dropped, "the row belongs to another account"};
  }
  if (auto why = whyUnfit(spec, r)) return {Fate::Unfit, *why};
  if (jsonBytes(r, options_.maxRowBytes) > options_.maxRowBytes)
    return {Fate::TooLarge, tooLargeReason()};
  auto cellOf = [&](const std::string& name) -> const json& {
    auto it = r.find(name);
    return it == r.end() ? kNull : *it;
  };
  const auto local = locals.find(id);
  if (local != locals.end()) {
    // A change made here that cannot be sent while it is too large would
    // otherwise keep the backend's edit out unseen: the edit is kept.
    if (local->second.setAside)
      return {Fate::Conflict,
              "changed on the backend while the change here is set aside as too large"};
    // A change made on this device and not yet pushed wins over the backend,
    // and so does a newer one; a change the backend refused for good does not.
    if (local->second.status == "pending" ||
        (local->second.status != "rejected" &&
         toIsoTimestamp(SqlValue{local->second.updatedAt}) >= toIsoTimestamp(cellOf("updated_at"))))
      return {Fate::Unchanged, ""};
  }
  Verdict verdict;
  verdict.values.reserve(spec.columns.size() + 2);
  try {
    for (const auto& column : spec.columns) {
      const auto* fk = spec.foreignKey(column.name);
      const json& cell = cellOf(column.name);
      if (fk == nullptr) {
        verdict.values.push_back(toLocalValue(cell, column));
        continue;
      }
      if (cell.is_null()) {
        verdict.values.push_back(data::sqlNull());
        continue;
      }
      auto parent = parentTableOf(*fk, r);
      if (!parent) return {Fate::Unfit, fk->discriminator + " names no table here"};
      if (!cell.is_string()) return {Fate::Unfit, column.name + " is not a backend id"};
      auto pit = parents.find(*parent);
      const auto found = pit == parents.end() ? nullptr : &pit->second;
      auto parentId = found ? found->find(cell.get<std::string>()) : decltype(found->end()){};
      if (!found || parentId == found->end())
        return {Fate::WaitsForParent, "its parent in " + *parent + " is not here yet", *parent,
                cell.get<std::string>()};
      verdict.values.emplace_back(std::in_place_type<std::int64_t>, parentId->second);
    }
  } catch (const BadRowValue& e) {
    return {Fate::Unfit, e.what()};
  }
  return verdict;
}

}  // namespace quorvo::sync::pass_internal
