#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/sqlite_connection.h"

namespace quorvo::data {

// A language profile as the core reads it.
struct ProfileRow {
  std::int64_t id = 0;
  std::string langCode;
  std::string level;
  std::string explanationLang;
  bool operator==(const ProfileRow&) const = default;
};

// Oldest first; profiles created in the same second keep their insertion order.
std::vector<ProfileRow> listProfiles(Connection& db);
// Answers the new id (0 when the statement reports none).
std::int64_t insertProfile(Connection& db, const std::string& langCode, const std::string& level,
                           const std::string& explanationLang);
void updateProfileLevel(Connection& db, std::int64_t id, const std::string& level);
// What removing a profile would take with it, told to the learner before asking.
struct ProfileContentCounts {
  std::int64_t corrections = 0;
  std::int64_t words = 0;
  std::int64_t exercises = 0;
  bool operator==(const ProfileContentCounts&) const = default;
};
ProfileContentCounts countProfileContent(Connection& db, std::int64_t id);

// Deletes the profile with every row that refers to it, all or nothing.
// Throws std::runtime_error("Cannot delete the last profile") when it is the
// only one left.
void deleteProfile(Connection& db, std::int64_t id);

}  // namespace quorvo::data
