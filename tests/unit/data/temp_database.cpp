/*
 * Test helpers that give each test its own scratch directory, open a fully migrated database in
 * it, and read single values back from queries.
 */
#include "temp_database.h"

#include <stdlib.h>

#include <stdexcept>

#include "core/data/migrations.h"

namespace quorvo::data::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvo-data-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer. The filled-in
  // name becomes the directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error-code form of remove_all keeps a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<Connection> openMigrated(const TempDir& dir, const std::string& name) {
  auto db = Connection::open(dir.file(name));
  runMigrations(*db, migrations());
  return db;
}

std::int64_t scalarInt(Connection& db, const std::string& sql, const SqlValues& values) {
  auto rows = db.select(sql, values);
  if (rows.empty()) throw std::runtime_error("no row for " + sql);
  return rows.front().integer(rows.front().names().front());
}

std::string scalarText(Connection& db, const std::string& sql, const SqlValues& values) {
  auto rows = db.select(sql, values);
  if (rows.empty()) throw std::runtime_error("no row for " + sql);
  return rows.front().text(rows.front().names().front());
}

}  // namespace quorvo::data::testing
