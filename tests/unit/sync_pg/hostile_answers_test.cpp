#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/sync/sync_error.h"
#include "fakes/backend/backend_fake.h"
#include "fakes/backend/shared_postgres.h"
#include "unit/sync_pg/device.h"

namespace quorvo::sync {
namespace {

using fakes::BackendFake;
using testing::Device;

// "[{},{},...]" of about `bytes`.
std::string emptyRows(std::size_t bytes) {
  std::string page = "[{}";
  while (page.size() + 4 < bytes) page += ",{}";
  return page + "]";
}

// What a backend that has gone wrong (or was made to) answers a device that
// pulls: one device writes, the other pulls through the hostile answers.
class HostileAnswers : public ::testing::Test {
 public:
  void SetUp() override {
    backend = std::make_unique<BackendFake>(fakes::sharedPostgres());
    // A cluster of its own for each test binary: one account a test is enough.
    account = backend->signIn(
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        "@example.test");
    Device writer(*backend, account);
    const auto profile = writer.profile("de");
    writer.correction(profile, "eins");
    writer.correction(profile, "zwei");
    writer.settle();
  }

  std::unique_ptr<BackendFake> backend;
  fakes::IssuedSession account;
};

// A member nested 150,000 levels deep (a few hundred KB, far under any cap) in
// every pulled row: the program neither crashes nor stops syncing; the member
// is left out and the rows arrive, on this pass and the next.
TEST_F(HostileAnswers, ADeeplyNestedMemberNeitherCrashesNorBlocksTheSync) {
  backend->setHostile("corrections", "member", std::string(150000, '[') + std::string(150000, ']'));
  Device reader(*backend, account);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_NO_THROW(reader.pass());
    EXPECT_EQ(reader.count("SELECT COUNT(*) FROM corrections"), 2);
  }
  backend->setHostile("corrections", "");
}

// A page cut off at its cap is asked again with fewer rows, and the pass goes
// on: every row arrives in it. A page within the cap but of more rows than
// asked for is no page of this wire: it is refused with the failure's class,
// nothing of it is stored, and the next pass, with an honest backend again,
// brings every row.
TEST_F(HostileAnswers, AHugePageIsAskedAgainAndAnOverfullOneIsRefused) {
  {
    SCOPED_TRACE("32 MiB of empty rows");
    Device reader(*backend, account);
    backend->setHostile("language_profiles", "rows", emptyRows(32u * 1024 * 1024));
    EXPECT_NO_THROW(reader.pass());
    EXPECT_EQ(reader.count("SELECT COUNT(*) FROM language_profiles"), 1);
    EXPECT_EQ(reader.count("SELECT COUNT(*) FROM corrections"), 2);
  }
  {
    SCOPED_TRACE("2 MiB of empty rows");
    Device reader(*backend, account);
    backend->setHostile("language_profiles", "rows", emptyRows(2u * 1024 * 1024));
    try {
      reader.pass();
      ADD_FAILURE() << "the page was taken";
    } catch (const SyncFailure& e) {
      EXPECT_EQ(classifySyncError(std::current_exception()).kind, "server");
      EXPECT_NE(std::string(e.what()).find("where at most 200 were asked for"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(reader.count("SELECT COUNT(*) FROM language_profiles"), 0);
    EXPECT_NO_THROW(reader.pass());
    EXPECT_EQ(reader.count("SELECT COUNT(*) FROM corrections"), 2);
  }
}

}  // namespace
}  // namespace quorvo::sync
