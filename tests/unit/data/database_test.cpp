#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/data/database.h"
#include "core/data/migrations.h"
#include "temp_database.h"

namespace quorvo::data {
namespace {

using testing::scalarInt;
using testing::scalarText;
using testing::TempDir;

TEST(DatabaseProvider, OpensLazilyAndMigratesOnceForConcurrentCallers) {
  TempDir dir;
  DatabaseProvider provider(dir.file("quorvo.db"));
  // Constructing the provider must not create the file; opening waits for the first get.
  EXPECT_FALSE(std::filesystem::exists(dir.file("quorvo.db")));

  std::vector<std::shared_ptr<Connection>> handles(8);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    callers.emplace_back([&, i] { handles[i] = provider.get(); });
  }
  for (auto& t : callers) t.join();
  // All eight callers got the same Connection, and the migrations table holds as many rows as
  // there are migrations.
  for (const auto& h : handles) EXPECT_EQ(h, handles.front());
  EXPECT_EQ(scalarInt(*handles.front(), "SELECT COUNT(*) FROM _quorvo_migrations"),
            std::int64_t(migrations().size()));
}

TEST(DatabaseProvider, ConnectionSettings) {
  TempDir dir;
  DatabaseProvider provider(dir.file("quorvo.db"));
  auto db = provider.get();
  EXPECT_EQ(scalarInt(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalarInt(*db, "PRAGMA recursive_triggers"), 0);
  EXPECT_EQ(scalarText(*db, "PRAGMA journal_mode"), "wal");
}

TEST(DatabaseProvider, FailedOpenIsTriedAgain) {
  TempDir dir;
  DatabaseProvider provider(dir.file("later/quorvo.db"));
  // The parent directory does not exist yet. The failure is not kept, so the next get opens the
  // file once the directory exists.
  EXPECT_THROW(provider.get(), SqlError);
  std::filesystem::create_directory(dir.path() / "later");
  EXPECT_NE(provider.get(), nullptr);
}

TEST(DatabaseProvider, RefusedDatabaseIsReportedNotOpened) {
  TempDir dir;
  testing::openMigrated(dir)->execute(
      "UPDATE _quorvo_migrations SET checksum = 'changed' WHERE version = 3");
  DatabaseProvider provider(dir.file("quorvo.db"));
  EXPECT_THROW(provider.get(), MigrationError);
}

TEST(DatabaseProvider, WritesOfOneHandleAreSeenByAnother) {
  TempDir dir;
  DatabaseProvider first(dir.file("quorvo.db"));
  DatabaseProvider second(dir.file("quorvo.db"));
  auto a = first.get();
  auto b = second.get();
  a->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
  EXPECT_EQ(scalarInt(*b, "SELECT COUNT(*) FROM language_profiles"), 1);
}

}  // namespace
}  // namespace quorvo::data
