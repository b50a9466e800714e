#pragma once

// Which stored errors and saved words deserve practice material, and the quarantine that keeps a
// source that generation gave up on out of the offers for seven days. `now` is the core clock's
// time in SQLite's `datetime('now')` form (see sqlDateTime).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/corrections.h"
#include "core/data/sqlite_connection.h"
#include "core/practice/material_types.h"

namespace quorvo::practice {

// "YYYY-MM-DD HH:MM:SS" in UTC, as SQLite's datetime() writes it.
std::string sqlDateTime(std::chrono::system_clock::time_point time);

std::vector<SourceRow> listUncoveredErrorSources(data::Connection& db, std::int64_t profileId,
                                                 const std::string& now);
std::vector<SourceRow> listAllErrorSources(data::Connection& db, std::int64_t profileId);

struct VocabularySourceOptions {
  std::optional<std::vector<std::int64_t>> sourceIds;  // an empty list answers nothing
  bool chatOnly = false;
  // Include quarantined saved words, those not quarantined first, then by id.
  bool ignoreQuarantine = false;
};
std::vector<SourceRow> listVocabularySources(data::Connection& db, std::int64_t profileId,
                                             const std::string& now,
                                             const VocabularySourceOptions& options = {});
std::vector<SourceRow> listChatVocabularySources(data::Connection& db, std::int64_t profileId,
                                                 const std::vector<std::int64_t>& ids,
                                                 const std::string& now);
std::vector<SourceRow> listAllVocabularySources(data::Connection& db, std::int64_t profileId);

// A typo-like change: the fragments differ in one word by one edit (a letter changed, two
// adjacent letters swapped, or one letter added).
bool isNearTypo(std::string_view originalFragment, std::string_view fixedFragment);

// The sources that deserve material, in their given order: every saved word, and an error whose
// pattern key recurs at least twice besides a near-typo of its own. `counts` maps pattern keys to
// the profile's number of errors with that key.
std::vector<SourceRow> filterEligibleSources(const std::vector<SourceRow>& sources,
                                             const std::vector<data::PatternKeyCount>& counts);

// Whether the profile has stored errors or saved words without material that deserve some (the
// eligibility rule, quarantine respected): what a session start writes material for.
bool hasUncoveredSources(data::Connection& db, std::int64_t profileId, const std::string& now);

// Per source of the profile with sentence material: how many materials it has and the newest
// one's id. Sources without any are absent.
struct SourceCoverage {
  std::int64_t materials = 0;
  std::int64_t newest = 0;
};
std::map<SourceRef, SourceCoverage> sourceCoverage(data::Connection& db, std::int64_t profileId);

}  // namespace quorvo::practice
