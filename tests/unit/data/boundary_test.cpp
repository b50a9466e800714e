/*
 * Tests the account boundary. It covers a process-wide token of account id and sign-in number, and
 * the owner markers derived from it. It also covers a SQL guard that lets a write through only
 * when sync_meta has no local_write_owner row, or that row equals the writer's marker.
 */
#include <gtest/gtest.h>

#include "core/data/boundary.h"
#include "temp_database.h"

namespace quorvo::data {
namespace {

using testing::scalarInt;
using testing::TempDir;

class BoundaryTest : public ::testing::Test {
 protected:
  // The token is global state, so it is reset to the guest token after each test to keep it from
  // leaking into others.
  void TearDown() override { setBoundaryToken(std::nullopt, 0); }
};

TEST_F(BoundaryTest, TokenAndMarkers) {
  EXPECT_EQ(currentBoundaryToken(), (BoundaryToken{std::nullopt, 0}));
  // With no account the marker is guest, and the blocked marker prefixes blocked: to it.
  EXPECT_EQ(ownerMarker(currentBoundaryToken()), "guest");
  EXPECT_EQ(blockedOwnerMarker(currentBoundaryToken()), "blocked:guest");

  setBoundaryToken("acct-1", 3);
  const BoundaryToken current{"acct-1", 3};
  EXPECT_EQ(ownerMarker(current), "acct-1");
  EXPECT_EQ(blockedOwnerMarker(current), "blocked:acct-1");
  EXPECT_TRUE(isCurrentBoundaryToken(current));
  // Same account, another sign-in: a write begun under the old one is stale.
  EXPECT_FALSE(isCurrentBoundaryToken(BoundaryToken{"acct-1", 2}));
  EXPECT_THROW(requireCurrentBoundaryToken(BoundaryToken{"acct-1", 2}), LocalWriteRejectedError);
  // Without an argument the current token is returned; a token that is given is passed through
  // unchecked, even one that is not current.
  EXPECT_EQ(writeTokenOrCurrent(), current);
  EXPECT_EQ(writeTokenOrCurrent(BoundaryToken{std::nullopt, 9}), (BoundaryToken{std::nullopt, 9}));

  LocalWriteRejectedError error;
  EXPECT_STREQ(error.what(), "Local vocabulary write rejected by account boundary");
  EXPECT_STREQ(error.name(), "LocalWriteRejectedError");
}

TEST_F(BoundaryTest, GuardTakesOnlyPlaceholders) {
  EXPECT_EQ(writeOwnerGuard("$4"),
            "(NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner') OR (SELECT "
            "value FROM sync_meta WHERE key = 'local_write_owner') = $4)");
  // Together with the accepted $4, these rejections show only a $ placeholder with a nonzero
  // number passes. Empty text, a bare $, $0, the ? style, trailing SQL and a quoted literal all
  // throw.
  for (const char* bad : {"", "$", "$0", "?1", "$1 OR 1=1", "'guest'"}) {
    EXPECT_THROW(writeOwnerGuard(bad), std::invalid_argument) << bad;
  }
}

// A guarded INSERT ... SELECT writes exactly when the stored write owner admits
// the writer's marker.
TEST_F(BoundaryTest, GuardedWriteFollowsTheWriteOwner) {
  struct Case {
    const char* owner;  // nullptr: no owner row
    const char* marker;
    bool writes;
  };
  // A blocked owner never equals a plain marker, so no writer gets through, not even the account
  // the owner names.
  const Case cases[] = {
      {nullptr, "guest", true},           {nullptr, "acct-1", true},
      {"acct-1", "guest", false},         {"acct-1", "acct-1", true},
      {"acct-1", "acct-2", false},        {"blocked:guest", "guest", false},
      {"blocked:guest", "acct-1", false}, {"blocked:acct-1", "acct-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.owner ? c.owner : "(none)") + " / " + c.marker);
    TempDir dir;
    auto db = testing::openMigrated(dir);
    db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
    if (c.owner) {
      db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', $1)",
                  {std::string(c.owner)});
    }
    auto result = db->execute(
        "INSERT INTO llm_requests (model, status, profile_id) SELECT $1, 'success', $2 WHERE " +
            writeOwnerGuard("$3"),
        {std::string("m"), std::int64_t{1}, std::string(c.marker)});
    // A refused guard makes the INSERT ... SELECT select zero rows, so the statement succeeds and
    // simply writes nothing.
    EXPECT_EQ(result.rowsAffected, c.writes ? 1 : 0);
    EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM llm_requests"), c.writes ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorvo::data
