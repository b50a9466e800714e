/*
 * Gives a benchmark its own migrated database in a new temporary folder whose name starts with the
 * given prefix. The destructor drops this object's connection handle and then deletes the folder
 * with everything in it. Copying is deleted, so one object owns the folder.
 */
#pragma once

// A migrated database in a throw-away folder, removed with the object.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/data/migrations.h"
#include "core/data/sqlite_connection.h"

namespace quorvo::bench {

struct BenchFolder {
  std::filesystem::path dir;
  std::shared_ptr<data::Connection> db;

  explicit BenchFolder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    db = data::Connection::open((dir / "quorvo.db").string());
    data::runMigrations(*db, data::migrations());
  }
  ~BenchFolder() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
};

}  // namespace quorvo::bench
