/*
 * Brings a database to the schema described by a migration list, keeping one record per applied
 * version in _quorvo_migrations. runMigrations creates that table, checks every record against the
 * list through verify, then applies the listed migrations in list order. Each one runs in its own
 * transaction, and its record is checked again inside that transaction. migrationChecksum gives
 * the hex SHA-256 of a migration's text, which both recording and verification compare.
 */
#include <sodium.h>

#include <chrono>
#include <map>

#include "core/data/migrations.h"
#include "core/data/sqlite_connection.h"
#include "core/logs/log.h"

namespace quorvo::data {

namespace {

constexpr const char* kTarget = "db";

struct AppliedMigration {
  std::string description;
  bool success;
  std::string checksum;
};

// version is the table's primary key, so each version has at most one entry.
std::map<std::int64_t, AppliedMigration> appliedMigrations(Connection& db) {
  std::map<std::int64_t, AppliedMigration> applied;
  for (const auto& row :
       db.select("SELECT version, description, success, checksum FROM _quorvo_migrations "
                 "ORDER BY version")) {
    applied[row.integer("version")] = AppliedMigration{
        row.text("description"), row.integer("success") != 0, row.text("checksum")};
  }
  return applied;
}

std::string label(std::int64_t version, std::string_view description) {
  return std::to_string(version) + " (" + std::string(description) + ")";
}

// Records are checked in version order, and the first bad one throws. A failed record is refused
// before its version is even looked up. Listed versions with no record are pending, not errors,
// and are not looked at here.
void verify(const std::map<std::int64_t, AppliedMigration>& applied,
            const std::vector<Migration>& list, const std::string& path) {
  std::map<std::int64_t, const Migration*> known;
  for (const auto& m : list) known[m.version] = &m;
  for (const auto& [version, record] : applied) {
    if (!record.success) {
      throw MigrationError("database " + path + " is refused: migration " +
                           label(version, record.description) +
                           " is recorded as failed; it is left as it is");
    }
    auto it = known.find(version);
    if (it == known.end()) {
      throw MigrationError("database " + path + " is refused: migration " +
                           label(version, record.description) +
                           " was applied but is unknown to this version of the program");
    }
    if (record.checksum != migrationChecksum(it->second->sql)) {
      throw MigrationError("database " + path + " is refused: migration " +
                           label(version, record.description) +
                           " was changed after it was applied");
    }
  }
}

}  // namespace

std::string migrationChecksum(std::string_view sql) {
  // sodium_init returns a negative value only on failure. Repeated calls after a successful one
  // are harmless.
  if (sodium_init() < 0) throw MigrationError("libsodium could not be initialised");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(sql.data()), sql.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(sizeof digest * 2);
  // Each digest byte becomes two lowercase hex digits, high half first, giving 64 characters.
  // Example: byte 0xA7 gives "a7".
  for (unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0f]);
  }
  return hex;
}

std::vector<std::int64_t> runMigrations(Connection& db, const std::vector<Migration>& list,
                                        std::optional<std::int64_t> upTo) {
  // Created on every run if absent, so a fresh database and an existing one take the same path.
  // installed_on defaults to the UTC time of the insert.
  db.executeScript(
      "CREATE TABLE IF NOT EXISTS _quorvo_migrations ("
      " version INTEGER PRIMARY KEY,"
      " description TEXT NOT NULL,"
      " installed_on TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
      " success INTEGER NOT NULL,"
      " checksum TEXT NOT NULL,"
      " execution_time_ms INTEGER NOT NULL);");
  // A refused database gets no migration applied, not even a pending one.
  verify(appliedMigrations(db), list, db.path());

  std::vector<std::int64_t> appliedNow;
  for (const auto& migration : list) {
    // The list is walked in order and stops at the first version above upTo. Example: versions 1,
    // 2, 3 with upTo 2 apply 1 and 2.
    if (upTo && migration.version > *upTo) break;
    bool ran = false;
    try {
      db.transaction([&] {
        // Another process may have applied it since the check above.
        if (!db.select("SELECT 1 FROM _quorvo_migrations WHERE version = $1", {migration.version})
                 .empty()) {
          // The migration is skipped without setting ran, so it is not reported as applied by this
          // call.
          return;
        }
        const auto started = std::chrono::steady_clock::now();
        // An exception from the script leaves the callback before the record insert below, so a
        // failed migration leaves no record.
        db.executeScript(migration.sql);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
        // Only successful applications are written, always with success 1. The checksum is
        // computed from the same text verify will later compare.
        db.execute(
            "INSERT INTO _quorvo_migrations (version, description, success, checksum, "
            "execution_time_ms) VALUES ($1, $2, 1, $3, $4)",
            {migration.version, std::string(migration.description),
             migrationChecksum(migration.sql), static_cast<std::int64_t>(elapsed)});
        ran = true;
      });
    } catch (const std::exception& e) {
      const std::string message =
          "migration " + label(migration.version, migration.description) + " failed: " + e.what();
      logs::error(kTarget, message);
      throw MigrationError(message);
    }
    if (ran) {
      appliedNow.push_back(migration.version);
      logs::info(kTarget, "applied migration " + label(migration.version, migration.description));
    }
  }
  return appliedNow;
}

}  // namespace quorvo::data
