#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/data/migrations.h"
#include "schema_description.h"
#include "temp_database.h"

namespace quorvo::data {
namespace {

using testing::describeSchema;
using testing::scalarInt;
using testing::TempDir;

std::string goldenPath() {
  return std::string(QUORVO_DATA_TEST_DIR) + "/golden_schema.txt";
}

TEST(Migrations, FreshInstallMatchesGoldenSchema) {
  TempDir dir;
  auto db = Connection::open(dir.file("quorvo.db"));
  auto applied = runMigrations(*db, migrations());
  ASSERT_EQ(applied.size(), 21u);
  for (std::size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(applied[i], std::int64_t(i + 1));

  const std::string actual = describeSchema(*db);
  if (std::getenv("QUORVO_UPDATE_GOLDEN")) std::ofstream(goldenPath()) << actual;
  std::ifstream in(goldenPath());
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str());

  auto count = [&](const char* type) {
    return scalarInt(*db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = $1 AND sql IS NOT NULL "
                     "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                     "AND name NOT LIKE '\\_quorvo%' ESCAPE '\\'",
                     {std::string(type)});
  };
  EXPECT_EQ(count("table"), 15);
  EXPECT_EQ(count("view"), 2);
  EXPECT_EQ(count("trigger"), 28);
  EXPECT_EQ(count("index"), 17);
}

}  // namespace
}  // namespace quorvo::data
