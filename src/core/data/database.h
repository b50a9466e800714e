#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/data/sqlite_connection.h"

namespace quorvo::data {

// "quorvo.db" in the application's data folder ($XDG_DATA_HOME/dev.quorvo.app,
// by default ~/.local/share/dev.quorvo.app), creating the folder when missing.
std::string defaultDatabasePath();

// Opens the learning database on first use and brings it to the current
// schema. Callers that arrive while the first open runs wait for it, so the
// migrations run once; a failed open is not kept, and the next call tries
// again.
class DatabaseProvider {
 public:
  explicit DatabaseProvider(std::string path) : path_(std::move(path)) {}

  std::shared_ptr<Connection> get();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
};

// The core's one database handle. The path is fixed by the first of
// configureDatabasePath and getDatabase; later configuration is refused.
void configureDatabasePath(std::string path);
std::shared_ptr<Connection> getDatabase();

}  // namespace quorvo::data
