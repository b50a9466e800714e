/*
 * Resolves the learning database's file path and hands out one shared connection per process. A
 * process-wide slot holds a single DatabaseProvider, created by whichever of configureDatabasePath
 * and getDatabase runs first. The provider opens the file and runs the migrations on its first
 * successful get, then returns that same connection afterwards.
 */
#include "core/data/database.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/data/migrations.h"
#include "core/logs/log.h"

namespace quorvo::data {

std::string defaultDatabasePath() {
  namespace fs = std::filesystem;
  fs::path base;
  // An empty XDG_DATA_HOME counts as unset. Example: with it empty and HOME=/home/a, the path is
  // /home/a/.local/share/dev.quorvo.app/quorvo.db.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    throw std::runtime_error("no data folder: neither XDG_DATA_HOME nor HOME is set");
  }
  const fs::path dir = base / "dev.quorvo.app";
  // This overload throws std::filesystem::filesystem_error when the folder cannot be created.
  fs::create_directories(dir);
  return (dir / "quorvo.db").string();
}

std::shared_ptr<Connection> DatabaseProvider::get() {
  // The lock is held across open and migrations, so callers arriving meanwhile wait and then get
  // the stored connection.
  std::lock_guard lock(mutex_);
  if (connection_) return connection_;
  try {
    std::shared_ptr<Connection> opened = Connection::open(path_);
    runMigrations(*opened, migrations());
    // Stored only after the migrations succeed. On any exception connection_ stays empty, so the
    // next get retries from scratch.
    connection_ = std::move(opened);
  } catch (const std::exception& e) {
    logs::error("db", std::string("failed to open the learning database: ") + e.what());
    throw;
  }
  return connection_;
}

namespace {

struct ProcessDatabase {
  std::mutex mutex;
  std::unique_ptr<DatabaseProvider> provider;
};

ProcessDatabase& processDatabase() {
  static ProcessDatabase instance;
  return instance;
}

}  // namespace

void configureDatabasePath(std::string path) {
  auto& slot = processDatabase();
  std::lock_guard lock(slot.mutex);
  // Configuring the same path again is a no-op. A different path after the provider exists throws.
  if (slot.provider && slot.provider->path() != path) {
    throw std::logic_error("the learning database is already configured at " +
                           slot.provider->path());
  }
  if (!slot.provider) slot.provider = std::make_unique<DatabaseProvider>(std::move(path));
}

std::shared_ptr<Connection> getDatabase() {
  DatabaseProvider* provider = nullptr;
  {
    auto& slot = processDatabase();
    std::lock_guard lock(slot.mutex);
    if (!slot.provider) slot.provider = std::make_unique<DatabaseProvider>(defaultDatabasePath());
    // Once set, the provider is never replaced or reset, so this pointer stays valid after the
    // slot lock is released. A slow first open then holds only the provider's own mutex.
    provider = slot.provider.get();
  }
  return provider->get();
}

}  // namespace quorvo::data
