#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/data/sqlite_connection.h"

namespace quorvo::data::testing {

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Opens a connection on a file in `dir` and migrates it to the latest version.
std::unique_ptr<Connection> openMigrated(const TempDir& dir, const std::string& name = "quorvo.db");

// Single values of a query's first row, for short assertions.
std::int64_t scalarInt(Connection& db, const std::string& sql, const SqlValues& values = {});
std::string scalarText(Connection& db, const std::string& sql, const SqlValues& values = {});

}  // namespace quorvo::data::testing
