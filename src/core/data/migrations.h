#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvo::data {

class Connection;

// One schema step. Every migration is an up migration; a released one never
// changes, not by one byte.
struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// The migrations compiled into the program, in version order.
const std::vector<Migration>& migrations();

// A database that cannot be brought to the current schema safely.
class MigrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bookkeeping table kept beside the schema.
inline constexpr std::string_view kMigrationTable = "_quorvo_migrations";

// Hex SHA-256 of a migration text, as recorded when it is applied.
std::string migrationChecksum(std::string_view sql);

// Checks the recorded migrations against `list` and applies every pending one
// up to `upTo` (all when absent), each in its own transaction together with its
// record. Refuses a database whose applied text changed, which knows a version
// that `list` lacks, or whose record says a migration failed. A migration that
// fails is rolled back alone and reported; nothing of it is recorded, so the
// next open tries it again. Answers the versions applied by this call.
std::vector<std::int64_t> runMigrations(Connection& db, const std::vector<Migration>& list,
                                        std::optional<std::int64_t> upTo = std::nullopt);

}  // namespace quorvo::data
