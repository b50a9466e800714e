// Passes that must converge against the backend over HTTP: however the rows
// lie on the backend, every row that can be stored here arrives within a few
// passes, and no row stops its table or its account for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/account/account_boundary.h"
#include "core/account/backend_client.h"
#include "core/account/session_manager.h"
#include "core/data/migrations.h"
#include "core/llm/http/curl_transport.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "core/sync/sync_store.h"
#include "fakes/backend/backend_fake.h"
#include "fakes/backend/shared_postgres.h"
#include "unit/sync_pg/device.h"

namespace quorvo::sync {
namespace {

using fakes::BackendFake;
using nlohmann::json;
using testing::Device;
using namespace std::chrono_literals;

// Each call returns a new address by joining a process-wide atomic counter with the steady clock's
// tick count, so every SetUp, including the repeated ones inside one test, signs in a fresh
// account on the shared database.
std::string uniqueEmail() {
  static std::atomic<int> n{0};
  return "converging" + std::to_string(n++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
         "@example.test";
}

// The last schema whose correction errors know no "punctuation" category.
constexpr std::int64_t kSchemaBeforePunctuation = 18;

// Each test, and each case of EveryRowArrives, works on a newly made BackendFake over the shared
// Postgres and a newly signed-in account, so rows written by an earlier case never turn up in a
// later case's pulls.
class Converging : public ::testing::Test {
 public:
  void SetUp() override {
    // Reassigning the unique_ptr destroys the previous BackendFake before SetUp signs in again.
    backend = std::make_unique<BackendFake>(fakes::sharedPostgres());
    email = uniqueEmail();
    account = backend->signIn(email);
  }

  // Returns the first row's text, or an empty string when the statement yields no rows; callers
  // pair it with RETURNING id::text to get the new row's id.
  std::string one(const std::string& sql) {
    auto rows = backend->query(sql);
    return rows.empty() ? std::string() : rows.front();
  }
  // A backend profile "de" of the account, stamped now.
  std::string backendProfile() {
    return one(
        "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang) VALUES ('" +
        account.userId + "', 'de', 'B1', 'en') RETURNING id::text");
  }
  // `rows` corrections in one statement: one transaction, one updated_at.
  void backendCorrections(const std::string& profile, int rows, const std::string& tag,
                          const std::string& clockOffset = "0") {
    // generate_series makes `rows` rows whose original is the tag, a space and the row's number:
    // tag "bulk" with 3 rows gives "bulk 1", "bulk 2" and "bulk 3". The cross join runs set_config
    // with its third argument true, so fake.clock_offset holds only for this transaction's rows,
    // for example "1 day" for one far-ahead row.
    backend->query(
        "INSERT INTO corrections (user_id, profile_id, original, corrected, perceived) SELECT '" +
        account.userId + "', '" + profile + "', '" + tag +
        " ' || g, 'c', 'p' FROM generate_series(1, " + std::to_string(rows) +
        ") g, (SELECT set_config('fake.clock_offset', '" + clockOffset + "', true)) s");
  }
  // Only these three tables are summed, unlike Device::settle, which walks every table of
  // syncTables().
  std::int64_t pendingOn(Device& d) {
    std::int64_t pending = 0;
    for (const char* table : {"language_profiles", "corrections", "correction_errors"})
      pending +=
          d.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE sync_status = 'pending'");
    return pending;
  }

  std::unique_ptr<BackendFake> backend;
  std::string email;
  fakes::IssuedSession account;
};

// Each case gets its own SCOPED_TRACE and a fresh SetUp, so a failure names its case and no case
// sees another's account.
TEST_F(Converging, EveryRowArrives) {
  struct Case {
    const char* name;
    std::function<void(Converging&)> run;
  };
  const std::vector<Case> cases = {
      {"10,500 rows of one instant all arrive within a few passes",
       [](Converging& t) {
         Device d(*t.backend, t.account);
         // All 10,500 rows come from one statement and share one updated_at, so a pull cursor
         // cannot divide them by time alone.
         t.backendCorrections(t.backendProfile(), 10'500, "bulk");
         // The loop ends when every row is present or after three passes, so `passes` records how
         // many passes were needed.
         int passes = 0;
         while (d.count("SELECT COUNT(*) FROM corrections") < 10'500 && passes < 3) {
           d.pass();  // a capped table ends in part; the pass completes
           ++passes;
         }
         // Counting distinct remote_id values checks both that nothing was lost and that no row
         // arrived twice.
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM corrections"), 10'500);
         EXPECT_EQ(passes, 2);
       }},
      {"a row an older program skipped as unfit and listed arrives after the upgrade",
       [](Converging& t) {
         // This database stops at kSchemaBeforePunctuation, where a correction error in the
         // "punctuation" category fails the category check.
         Device d(*t.backend, t.account, kSchemaBeforePunctuation);
         const auto profile = t.backendProfile();
         const auto correction = t.one(
             "INSERT INTO corrections (user_id, profile_id, original, corrected, perceived) "
             "VALUES ('" +
             t.account.userId + "', '" + profile + "', 'a', 'b', 'c') RETURNING id::text");
         const auto error = t.one(
             "INSERT INTO correction_errors (user_id, correction_id, original_fragment, "
             "fixed_fragment, category, explanation) VALUES ('" +
             t.account.userId + "', '" + correction +
             "', ',', '', 'punctuation', 'no comma') RETURNING id::text");
         // The stamp is formatted in UTC with microseconds and a trailing Z, so that the cursor
         // written below points exactly at this row.
         const auto stamp = t.one(
             "SELECT to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') "
             "FROM correction_errors WHERE id = '" +
             error + "'");
         // What the older program left: its cursor past the row, and the row in
         // its list of rows skipped under its schema.
         d.db().execute("INSERT INTO sync_meta (key, value) VALUES ($1, $2)",
                        {pullCursorKey("correction_errors"),
                         json{{"updated_at", stamp}, {"id", error}, {"settled", true}}.dump()});
         // The skipped-list entry records the row's id, the failure's text and the schema number
         // under which the row was skipped.
         d.db().execute(
             "INSERT INTO sync_meta (key, value) VALUES ('pull_skipped:correction_errors', $1)",
             {json::array({{{"id", error},
                            {"reason", "CHECK constraint failed: category"},
                            {"schema", kSchemaBeforePunctuation}}})
                  .dump()});
         d.migrateToLatest();
         // After the upgrade, the skipped entry must appear as exactly one held row.
         ASSERT_EQ(readHeldRows(d.db(), "correction_errors").size(), 1u);
         // The cursor already stands past the row, yet this pass must store the row with its
         // category and empty the held list.
         d.pass();
         EXPECT_EQ(d.text("SELECT remote_id || ' ' || category FROM correction_errors"),
                   error + " punctuation");
         EXPECT_TRUE(readHeldRows(d.db(), "correction_errors").empty());
       }},
      {"an unreadable last row of a page does not block its table",
       [](Converging& t) {
         Device d(*t.backend, t.account);
         const auto profile = t.backendProfile();
         // The first pass brings the profile down, so the readable row of the hostile page has a
         // local profile to hang from.
         d.pass();
         // A two-row page: one complete row, then a last row with an unusable id and an updated_at
         // that is not a time.
         const json page = json::array(
             {{{"id", "11111111-1111-4111-8111-111111111111"},
               {"user_id", t.account.userId},
               {"profile_id", profile},
               {"original", "readable"},
               {"corrected", "c"},
               {"perceived", "p"},
               {"confidence", nullptr},
               {"source_app", nullptr},
               {"source_event_id", nullptr},
               {"created_at", "2026-01-01T00:00:00+00:00"},
               {"updated_at", "2026-01-01T00:00:00+00:00"}},
              {{"id", "bad"}, {"user_id", t.account.userId}, {"updated_at", "not a time"}}});
         t.backend->setHostile("corrections", "rows", page.dump());
         t.backendCorrections(profile, 1, "later");
         EXPECT_NO_THROW(d.pass());
         // Sorted and joined, the result shows that the readable row was stored, the bad one
         // dropped, and the backend's real "later" row still arrived in the same pass.
         EXPECT_EQ(d.text("SELECT group_concat(original, ',') FROM (SELECT original FROM "
                          "corrections ORDER BY original)"),
                   "later 1,readable");
         // A further row on the next pass shows that the bad row left no lasting block on the
         // table.
         t.backendCorrections(profile, 1, "next");
         d.pass();
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original = 'next 1'"), 1);
       }},
      {"a row stamped far ahead of the backend's clock is skipped and holds no cursor",
       [](Converging& t) {
         Device d(*t.backend, t.account);
         const auto profile = t.backendProfile();
         // One row is stamped a day ahead of the backend's clock, the other at its current time.
         t.backendCorrections(profile, 1, "future", "1 day");
         t.backendCorrections(profile, 1, "now");
         d.pass();
         EXPECT_EQ(d.text("SELECT group_concat(original) FROM corrections"), "now 1");
         // The cursor must exist and must not carry the far-ahead stamp.
         const auto cursor = readPullCursor(d.db(), "corrections");
         ASSERT_TRUE(cursor);
         EXPECT_LT(cursor->updatedAt, "2099");
         // The cursor's id is the "now" row's remote id, so the cursor rests on the last row
         // accepted, not on the skipped one.
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original = 'now 1' AND "
                           "remote_id = $1",
                           {cursor->id}),
                   1);
         // Rows stamped after it still come.
         t.backendCorrections(profile, 1, "after");
         // The later row arrives, while the far-ahead row stays absent.
         d.pass();
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original = 'after 1'"), 1);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original = 'future 1'"), 0);
       }},
      {"a change the backend keeps refusing stops being pending and the backend's copy wins",
       [](Converging& t) {
         Device d(*t.backend, t.account);
         const auto p = d.profile("de");
         const auto c = d.correction(p, "mine");
         // Settling gives the correction a remote_id, which the backend-side edits below address.
         d.settle();
         const auto id = d.text("SELECT remote_id FROM corrections WHERE id = $1", {c});
         // NOT VALID skips checking the existing rows, so only a new write of 'refused edit' fails
         // the check.
         t.backend->query(
             "ALTER TABLE corrections ADD CONSTRAINT refuses_one_text CHECK (original <> "
             "'refused edit') NOT VALID");
         // The destructor drops the constraint on every exit from this scope, including a failed
         // ASSERT, because the corrections table is shared with every other account and case.
         struct DropCheck {
           BackendFake& backend;
           ~DropCheck() {
             backend.query("ALTER TABLE corrections DROP CONSTRAINT IF EXISTS refuses_one_text");
           }
         } drop{*t.backend};
         t.backend->query("UPDATE corrections SET original = 'backend copy' WHERE id = '" + id +
                          "'");
         // The local edit is marked pending directly, so the next pass pushes it.
         d.db().execute(
             "UPDATE corrections SET original = 'refused edit', sync_status = 'pending' WHERE id "
             "= $1",
             {c});
         std::int64_t rejected = 0;
         // Three passes together must report one rejection, so a refused change is not retried and
         // counted again on each pass.
         for (int i = 0; i < 3; ++i) rejected += d.pass().rejected;
         EXPECT_EQ(rejected, 1);
         EXPECT_EQ(t.pendingOn(d), 0);
         // The local row now holds the backend's text and is marked synced.
         EXPECT_EQ(
             d.text("SELECT original || ' ' || sync_status FROM corrections WHERE id = $1", {c}),
             "backend copy synced");
         // The learner's version is kept, with the backend's reason, and counted.
         EXPECT_EQ(countRejectedChanges(d.db()), 1);
         const auto refused = listRefusedChanges(d.db(), 10);
         ASSERT_EQ(refused.size(), 1u);
         EXPECT_EQ(refused[0].table, "corrections");
         EXPECT_EQ(json::parse(refused[0].row)["original"], "refused edit");
         EXPECT_EQ(json::parse(refused[0].row)["id"], id);
         // 23514 is the Postgres SQLSTATE for a check violation.
         EXPECT_EQ(refused[0].code, "23514");
         EXPECT_NE(refused[0].message.find("refuses_one_text"), std::string::npos)
             << refused[0].message;
         // Later passes leave the list as it is; a dismissed entry leaves it.
         d.pass();
         EXPECT_EQ(countRejectedChanges(d.db()), 1);
         EXPECT_TRUE(dismissRefusedChange(d.db(), refused[0].id));
         EXPECT_EQ(countRejectedChanges(d.db()), 0);
       }},
      {"rows written after the backend's clock stepped back arrive",
       [](Converging& t) {
         Device d(*t.backend, t.account);
         const auto profile = t.backendProfile();
         // With the backend's clock an hour ahead, the five rows are stamped an hour ahead too.
         t.backend->setClockOffset(std::chrono::hours(1));
         t.backendCorrections(profile, 5, "ahead", "1 hour");
         d.pass();  // the cursor now stands an hour ahead of the real time
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 5);
         // The clock steps back, so the ten new rows carry stamps earlier than the cursor, yet all
         // ten must arrive, for 15 distinct rows in all.
         t.backend->setClockOffset(std::chrono::milliseconds(0));
         t.backendCorrections(profile, 10, "after the step");
         d.pass();
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original LIKE 'after%'"), 10);
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM corrections"), 15);
         // The cursor must now rest on one of the rows written after the step.
         const auto cursor = readPullCursor(d.db(), "corrections");
         ASSERT_TRUE(cursor);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE remote_id = $1 AND original "
                           "LIKE 'after%'",
                           {cursor->id}),
                   1);
       }},
      {"the duplicate profile a device folds away is deleted on the backend too",
       [](Converging& t) {
         Device a(*t.backend, t.account);
         a.learnerData("from a");
         a.settle();
         // Two devices that created "de" at the same moment left two on the
         // backend; the later one has a correction of its own.
         const auto loser = t.one(
             "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang, "
             "created_at) VALUES ('" +
             t.account.userId +
             "', 'de', 'A2', 'en', now() + interval '1 minute') RETURNING id::text");
         t.backendCorrections(loser, 1, "on the loser");
         Device b(*t.backend, t.account);
         // Device b pulls both profiles before any folding.
         b.pass();
         ASSERT_EQ(b.count("SELECT COUNT(*) FROM language_profiles"), 2);
         // Every run folds them before its pass; the pass moves the loser's rows
         // on the backend, then deletes it there.
         EXPECT_EQ(account::mergeDuplicateProfiles(b.db()), 1);
         b.settle();
         // After settling, the folded profile is gone from the backend, and no removal is left
         // waiting in sync_remote_removals.
         EXPECT_EQ(
             t.backend->query("SELECT id::text FROM language_profiles WHERE id = '" + loser + "'")
                 .size(),
             0u);
         EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_remote_removals"), 0);
         // A new device sees one profile, with every row on it.
         Device c(*t.backend, t.account);
         // A new device sees one profile carrying two corrections: a's own and the one moved from
         // the folded profile.
         c.pass();
         EXPECT_EQ(c.count("SELECT COUNT(*) FROM language_profiles"), 1);
         EXPECT_EQ(c.count("SELECT COUNT(*) FROM corrections"), 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.run(*this);
  }
}

// The program's own session over the backend's authentication interface, on
// a clock the test moves.
struct RealSession {
  // Builds the program's AccountSession against the fake backend through curl, then signs in by
  // one-time code: request it, wait for the backend's mail, and verify. It throws when no mail
  // comes.
  explicit RealSession(BackendFake& backend, const std::string& email) {
    account::BackendConfig config{backend.origin(), BackendFake::kPublishableKey, "quorvo.test"};
    account::AccountSessionOptions options;
    options.client = std::make_shared<account::BackendClient>(config, llm::makeCurlHttpTransport());
    // The clock captures `this`, so the session must not be used once this RealSession is
    // destroyed. It reads `ahead` under the mutex because the pass thread may read the clock while
    // moveOn changes it.
    options.monotonicClock = [this] {
      std::lock_guard lock(mutex);
      return std::chrono::steady_clock::now() + ahead;
    };
    session = std::make_shared<account::AccountSession>(options);
    session->requestOtp(email);
    auto mail = backend.waitForMail(email);
    if (!mail) throw std::runtime_error("no mail");
    session->verifyOtp(email, mail->code);
  }
  // Moves only the device's clock; the backend's token expiry is set separately, by
  // expireAccessTokens.
  void moveOn(std::chrono::seconds by) {
    std::lock_guard lock(mutex);
    ahead += by;
  }

  std::mutex mutex;
  std::chrono::seconds ahead{0};
  std::shared_ptr<account::AccountSession> session;
};

TEST_F(Converging, APassLongerThanItsTokenFinishes) {
  struct Case {
    const char* name;
    // The device's clock sees the token expire too (it refreshes before the
    // request); otherwise only the backend calls it expired (a 401, then one
    // retry with a fresh token).
    bool deviceClockMovesOn;
  };
  for (const Case& c : {Case{"the token's time runs out on both clocks", true},
                        Case{"the backend calls the token expired first", false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    RealSession real(*backend, email);
    Device d(*backend, account);
    // From here on, passes pin the real session, and an expired token is renewed by refreshExpired
    // with the stale token.
    d.useSession(real.session,
                 [s = real.session](const std::string& stale) { return s->refreshExpired(stale); });
    d.learnerData("long pass");
    // The pass's first request waits on the backend while its token ends.
    backend->holdNext(1);
    // The pass runs on its own thread and returns its classified error, or nullopt when it
    // finishes.
    auto running = std::async(std::launch::async, [&]() -> std::optional<SyncError> {
      try {
        d.pass();
      } catch (...) {
        return classifySyncError(std::current_exception());
      }
      return std::nullopt;
    });
    // Order matters: wait until the request is held, expire the tokens, optionally move the device
    // clock by two hours, then release.
    ASSERT_TRUE(backend->waitForHeld(1));
    backend->expireAccessTokens(account.userId);
    if (c.deviceClockMovesOn) real.moveOn(std::chrono::hours(2));
    backend->releaseHeld();
    // The 60-second bound turns a hung pass into a failure instead of a blocked test.
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    const auto failure = running.get();
    EXPECT_FALSE(failure.has_value()) << (failure ? failure->message : "");
    EXPECT_EQ(pendingOn(d), 0);
    EXPECT_TRUE(real.session->signedIn());
  }
}

TEST_F(Converging, ATokenExpiredAsSoonAsRefreshedEndsThePassAsASessionError) {
  RealSession real(*backend, email);
  Device d(*backend, account);
  d.useSession(real.session,
               [s = real.session](const std::string& stale) { return s->refreshExpired(stale); });
  d.learnerData("short token");
  // Every token from now on is expired when it is issued; the device's clock
  // sees the current one run out too.
  backend->setAccessTokenLifetime(0s);
  backend->expireAccessTokens(account.userId);
  real.moveOn(std::chrono::hours(2));
  std::optional<SyncError> failure;
  // The pass must throw, and its classification must be "auth".
  try {
    d.pass();
  } catch (...) {
    failure = classifySyncError(std::current_exception());
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, "auth") << failure->message;
  // Counts calls to the token endpoint, where refreshes go.
  std::size_t refreshes = 0;
  for (const auto& request : backend->requests())
    if (request.path == "/auth/v1/token") ++refreshes;
  // One with the first request's token read, at most one more after the
  // backend called the fresh token expired; never one per request.
  EXPECT_GE(refreshes, 1u);
  EXPECT_LE(refreshes, 2u);
  // Rows stay pending because the pass ended before it could push them.
  EXPECT_GT(pendingOn(d), 0);
}

}  // namespace
}  // namespace quorvo::sync
