/*
 * Runs sync passes of devices against a backend fake over a shared Postgres and checks what each
 * device and the backend end up holding. Each test signs a fresh account in on one BackendFake and
 * builds one or two Device objects over it, so earlier cases leave their rows on the backend under
 * other users. failureOf turns what a pass throws into the SyncError the sync store would report.
 * passAroundHeldRequest runs a pass on its own thread while the backend holds that pass's first
 * request, so a case can act mid-pass. expectConverged then compares every device with the
 * backend, table by table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "core/sync/sync_tables.h"
#include "fakes/backend/backend_fake.h"
#include "fakes/backend/shared_postgres.h"
#include "unit/sync_pg/device.h"

namespace quorvo::sync {
namespace {

using fakes::BackendFake;
using fakes::IssuedSession;
using fakes::PgHarness;
using nlohmann::json;
using testing::Device;
using namespace std::chrono_literals;

// Every BackendFake built in SetUp wraps this one harness, so all tests share one database.
PgHarness& postgres() {
  return fakes::sharedPostgres();
}

std::string uniqueEmail() {
  // The process-wide counter keeps addresses apart within a run; the steady clock's tick count
  // keeps them apart from runs that left accounts in the shared database.
  static std::atomic<int> n{0};
  return "learner" + std::to_string(n++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
         "@example.test";
}

// What a pass threw, classified as the sync store would.
std::optional<SyncError> failureOf(const std::function<void()>& pass) {
  // Any exception is caught and classified through the current exception; a pass that returns
  // normally answers nullopt.
  try {
    pass();
  } catch (...) {
    return classifySyncError(std::current_exception());
  }
  return std::nullopt;
}

// Both devices hold every backend row of the account exactly once, nothing
// waits to be pushed, and the backend holds `perTable` rows in each table but
// the profiles (one shared "de").
void expectConverged(BackendFake& backend, const std::string& userId,
                     const std::vector<Device*>& devices, std::size_t perTable) {
  // Each sync table gets its own trace. The backend must hold one profile and `perTable` rows of
  // every other table, with no id twice, and each device's remote ids must equal the backend's
  // with none left pending.
  for (const auto& spec : syncTables()) {
    SCOPED_TRACE(spec.table);
    const auto ids = testing::backendIds(backend, spec.table, userId);
    EXPECT_EQ(ids.size(), spec.table == "language_profiles" ? 1u : perTable);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (auto* device : devices) {
      EXPECT_EQ(device->remoteIds(spec.table), ids);
      EXPECT_EQ(
          device->count("SELECT COUNT(*) FROM " + spec.table + " WHERE sync_status = 'pending'"),
          0);
    }
  }
}

// Cursors, waiting rows and the time of the last pass.
std::map<std::string, std::string> metaOf(Device& d) {
  std::map<std::string, std::string> out;
  // A null value is recorded as an empty string, so two snapshots compare equal only if keys and
  // values both match; the tests use this to show a failed pass wrote nothing.
  for (const auto& row : d.db().select("SELECT key, value FROM sync_meta"))
    out[row.text("key")] = row.optionalText("value").value_or("");
  return out;
}

bool metaExists(Device& d, const std::string& like) {
  // The key is matched with LIKE, so callers may give an exact key or a pattern.
  return d.count("SELECT COUNT(*) FROM sync_meta WHERE key LIKE $1", {like}) > 0;
}

class SyncOnPostgres : public ::testing::Test {
 public:
  void SetUp() override {
    backend = std::make_unique<BackendFake>(postgres());
    // The email is kept so a case can sign the same learner in again, for a second device or after
    // a revocation.
    email = uniqueEmail();
    account = backend->signIn(email);
  }

  // Runs `device`'s pass on a thread of its own while its first request is
  // held open on the backend (its rows stamped, not committed); `whileHeld`
  // runs then, and the request goes on after it.
  std::optional<SyncError> passAroundHeldRequest(Device& device,
                                                 const std::function<void()>& whileHeld) {
    // The hold is armed before the thread starts, so the request held is the pass's first one.
    backend->holdNext(1);
    auto running =
        std::async(std::launch::async, [&] { return failureOf([&] { device.pass(); }); });
    // Blocks until that request has reached the backend; only then does `whileHeld` run, with the
    // pass waiting on its answer.
    EXPECT_TRUE(backend->waitForHeld(1));
    whileHeld();
    backend->releaseHeld();
    // The pass thread captures `device` by reference, so it must finish before the caller's Device
    // goes out of scope; get() answers the classified failure or nullopt.
    EXPECT_EQ(running.wait_for(30s), std::future_status::ready);
    return running.get();
  }

  std::string backendInsert(const std::string& sql) {
    // Answers the first column of the first row, or an empty string when no row comes; tests use
    // it for SELECTs too.
    auto rows = backend->query(sql);
    return rows.empty() ? std::string() : rows.front();
  }

  std::unique_ptr<BackendFake> backend;
  std::string email;
  IssuedSession account;
};

TEST_F(SyncOnPostgres, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(SyncOnPostgres&, Device&)> run;
  };
  const std::vector<Case> cases = {
      {"every request of a pass carries the pinned session's token, never the publishable key",
       [](SyncOnPostgres& t, Device& d) {
         d.learnerData("a");
         d.settle();
         ASSERT_FALSE(t.backend->requests().empty());
         for (const auto& r : t.backend->requests()) {
           // Only REST requests are checked; requests on other paths, such as sign-in, are
           // skipped.
           if (r.path.rfind("/rest/v1/", 0) != 0) continue;
           EXPECT_EQ(r.headers.at("authorization"), "Bearer " + t.account.accessToken);
           EXPECT_EQ(r.headers.at("apikey"), BackendFake::kPublishableKey);
         }
       }},
      {"the pull cursor is the backend's own last row, at full precision",
       [](SyncOnPostgres& t, Device& d) {
         d.profile("de");
         d.pass();
         const auto stored = readPullCursor(d.db(), "language_profiles");
         ASSERT_TRUE(stored.has_value());
         const auto backendRow = json::parse(
             t.backendInsert("SELECT to_jsonb(r) FROM language_profiles r WHERE user_id = '" +
                             t.account.userId + "'"));
         // The stored cursor must equal the updated_at text that to_jsonb renders, so no precision
         // is lost between backend and device.
         EXPECT_EQ(stored->updatedAt, backendRow["updated_at"]);
         EXPECT_EQ(stored->id, backendRow["id"]);
         // Settings still reads the time of the last completed pass.
         EXPECT_TRUE(metaExists(d, "last_sync_at"));
       }},
      {"keyset paging fetches rows of one instant past an answer cap",
       [](SyncOnPostgres& t, Device& d) {
         const auto profile = t.backendInsert(
             "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang) VALUES "
             "('" +
             t.account.userId + "', 'de', 'B1', 'en') RETURNING id::text");
         // One statement: every row has the same updated_at.
         t.backend->query(
             "INSERT INTO corrections (user_id, profile_id, original, corrected, perceived) "
             "SELECT '" +
             t.account.userId + "', '" + profile +
             "', 'row ' || g, 'c', 'p' FROM generate_series(1, 23) g");
         // An answer cap of 5 under a page size of 10 makes every answer short: 23 rows of one
         // instant come in five answers of at most 5, and only keyset paging on the id gets past
         // the shared timestamp.
         t.backend->setRowCap(5);
         d.options().pageSize = 10;
         d.pass();
         // The cap is cleared before the checks so later cases on this backend are not capped.
         t.backend->setRowCap(0);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 23);
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM corrections"), 23);
       }},
      {"a row changed on the device is not overwritten by a newer backend row; the device wins",
       [](SyncOnPostgres& t, Device& d) {
         const auto p = d.profile("de");
         const auto c = d.correction(p, "mine");
         d.settle();
         const auto id = d.text("SELECT remote_id FROM corrections WHERE id = $1", {c});
         // The local edit is marked pending before the backend edit lands, so at the next settle
         // the device's version is pushed and overwrites the backend's.
         d.db().execute(
             "UPDATE corrections SET original = 'device edit', sync_status = "
             "'pending' WHERE id = $1",
             {c});
         t.backend->query("UPDATE corrections SET original = 'other device' WHERE id = '" + id +
                          "'");
         d.settle();
         EXPECT_EQ(d.text("SELECT original FROM corrections WHERE id = $1", {c}), "device edit");
         EXPECT_EQ(t.backendInsert("SELECT original FROM corrections WHERE id = '" + id + "'"),
                   "device edit");
       }},
      {"a row whose parent has not arrived is fetched again by id until it lands",
       [](SyncOnPostgres& t, Device& d) {
         d.profile("fr");
         // This settle means the late profile below, stamped an hour back, is behind the device's
         // cursor and cannot come by the ordinary pull.
         d.settle();  // the cursors now stand at the present
         // A profile committed so late that its stamp lies behind the cursor,
         // and a correction under it stamped now.
         const auto late = t.backendInsert(
             "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang) "
             "SELECT '" +
             t.account.userId +
             "', 'de', 'B1', 'en' FROM (SELECT set_config('fake.clock_offset', '-1 hour', "
             "true)) s RETURNING id::text");
         const auto child = t.backendInsert(
             "INSERT INTO corrections (user_id, profile_id, original, corrected, perceived) "
             "VALUES ('" +
             t.account.userId + "', '" + late +
             "', 'orphan for now', 'c', 'p') RETURNING id::text");
         auto first = d.pass();
         // The child's parent is absent on the device, so the child is skipped and held rather
         // than applied.
         EXPECT_GE(first.skipped, 1);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 0);
         EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 1u);
         // The parent changes and comes down; the waiting child follows.
         t.backend->query("UPDATE language_profiles SET level = 'B2' WHERE id = '" + late + "'");
         auto second = d.pass();
         // Two rows pulled: the updated parent, then the held child fetched by id.
         EXPECT_EQ(second.pulled, 2);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE remote_id = $1", {child}), 1);
         EXPECT_TRUE(readHeldRows(d.db(), "corrections").empty());
       }},
      {"a row gets its id before the first upsert, so a retry after a lost answer merges",
       [](SyncOnPostgres& t, Device& d) {
         const auto p = d.profile("de");
         d.settle();
         const auto c = d.correction(p, "sent once");
         const auto before = d.text("SELECT updated_at FROM corrections WHERE id = $1", {c});
         // The backend commits the next request but its answer is lost, so the pass fails as a
         // network error.
         t.backend->dropAfterCommitNext(1);
         const auto failure = failureOf([&] { d.pass(); });
         ASSERT_TRUE(failure.has_value());
         EXPECT_EQ(failure->kind, "network");
         const auto id = d.text("SELECT remote_id FROM corrections WHERE id = $1", {c});
         // The device already holds a 36-character id for the row, keeps it pending and leaves its
         // updated_at alone; the retry in settle sends that same id, and the backend ends with one
         // row, not two.
         EXPECT_EQ(id.size(), 36u);
         EXPECT_EQ(d.text("SELECT sync_status FROM corrections WHERE id = $1", {c}), "pending");
         EXPECT_EQ(d.text("SELECT updated_at FROM corrections WHERE id = $1", {c}), before);
         d.settle();
         EXPECT_EQ(testing::backendIds(*t.backend, "corrections", t.account.userId),
                   std::multiset<std::string>{id});
       }},
      {"a bad row is skipped and counted; the rest of the pass goes on",
       [](SyncOnPostgres& t, Device& d) {
         const auto p = d.profile("de");
         const auto good = d.correction(p, "good");
         // The backend refuses this value (22P02), only this row.
         const auto refused = d.insert(
             "INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
             "VALUES ($1, 'bad', 'c', 'p', 'not a number')",
             {p});
         const auto unparsable = d.insert(
             "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, "
             "sentences) VALUES ($1, 'correction_error', 1, 'p', 'not json')",
             {p});
         d.insert(
             "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
             "target_lang) VALUES ($1, 'after', 'de', 'x', 'en')",
             {p});
         const auto stats = d.pass();
         // The two bad rows, and the three sent rows coming back on the pull.
         EXPECT_EQ(stats.pushed, 3);
         // Two bad rows skipped on push, plus the three pushed rows that come back on the pull and
         // are skipped as already held.
         EXPECT_EQ(stats.skipped, 2 + 3);
         EXPECT_EQ(d.text("SELECT sync_status FROM corrections WHERE id = $1", {good}), "synced");
         EXPECT_EQ(d.text("SELECT sync_status FROM corrections WHERE id = $1", {refused}),
                   "pending");
         EXPECT_EQ(d.text("SELECT sync_status FROM exercise_materials WHERE id = $1", {unparsable}),
                   "pending");
         EXPECT_EQ(testing::backendIds(*t.backend, "vocabulary_gaps", t.account.userId).size(), 1u);
         EXPECT_TRUE(metaExists(d, "last_sync_at"));
       }},
      {"of several backend rows with the profile's language the oldest is taken",
       [](SyncOnPostgres& t, Device& d) {
         // Two backend profiles share the device profile's language; the device must link to the
         // older one and push its own level B1 onto it.
         const auto older = t.backendInsert(
             "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang) VALUES "
             "('" +
             t.account.userId + "', 'de', 'A1', 'en') RETURNING id::text");
         t.backendInsert(
             "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang) VALUES "
             "('" +
             t.account.userId + "', 'de', 'A2', 'en') RETURNING id::text");
         const auto p = d.profile("de");
         d.pass();
         EXPECT_EQ(d.text("SELECT remote_id FROM language_profiles WHERE id = $1", {p}), older);
         EXPECT_EQ(
             t.backendInsert("SELECT level FROM language_profiles WHERE id = '" + older + "'"),
             "B1");
       }},
      {"a backend material of an unknown source kind is skipped; booleans cross both ways",
       [](SyncOnPostgres& t, Device& d) {
         const auto p = d.profile("de");
         const auto c = d.correction(p, "x");
         // The device stores `selected` as 0; after the push the backend must show false, and
         // after the backend sets true the device must hold 1.
         const auto s = d.insert(
             "INSERT INTO correction_suggestions (correction_id, text, selected) VALUES ($1, 's', "
             "0)",
             {c});
         d.settle();
         const std::string mine = "user_id = '" + t.account.userId + "'";
         EXPECT_EQ(
             t.backendInsert("SELECT selected::text FROM correction_suggestions WHERE " + mine),
             "false");
         const auto profile = d.text("SELECT remote_id FROM language_profiles WHERE id = $1", {p});
         // The unknown source kind 'podcast' must not be stored on the device; the one pulled row
         // is the changed suggestion.
         const auto material = t.backendInsert(
             "INSERT INTO exercise_materials (user_id, profile_id, source_type, pattern, "
             "sentences, kind) VALUES ('" +
             t.account.userId + "', '" + profile +
             "', 'podcast', 'p', '[]', 'sentence') RETURNING id::text");
         t.backend->query("UPDATE correction_suggestions SET selected = true WHERE " + mine);
         const auto stats = d.pass();
         EXPECT_EQ(stats.pulled, 1);
         EXPECT_EQ(
             d.count("SELECT COUNT(*) FROM exercise_materials WHERE remote_id = $1", {material}),
             0);
         EXPECT_EQ(d.count("SELECT selected FROM correction_suggestions WHERE id = $1", {s}), 1);
       }},
  };
  // All cases share the fixture's backend, so each signs in a new account and gets a new Device.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case with an account of its own.
    email = uniqueEmail();
    account = backend->signIn(email);
    Device device(*backend, account);
    c.run(*this, device);
  }
}

// An edit made while its row's upload is held must not be lost to the answer of that upload.
TEST_F(SyncOnPostgres, AnEditDuringItsUploadReachesTheBackendAndTheOtherDevice) {
  struct Case {
    const char* name;
    const char* before;  // makes the row pending: the pass's first request uploads it
    const char* during;  // the learner's change while that upload is held
    // Reads the value on the backend; the loop appends the account's user filter.
    const char* backendValue;
    // Reads the same value on device `a`, and on `b` after its pass.
    const char* localValue;
  };
  const std::vector<Case> cases = {
      {"a profile's level", "UPDATE language_profiles SET level = 'B2', sync_status = 'pending'",
       "UPDATE language_profiles SET level = 'C1', sync_status = 'pending'",
       "SELECT level FROM language_profiles", "SELECT level FROM language_profiles"},
      {"a suggestion chosen",
       "UPDATE correction_suggestions SET text = 'other', sync_status = 'pending'",
       "UPDATE correction_suggestions SET selected = 1, sync_status = 'pending'",
       "SELECT CASE WHEN selected THEN '1' ELSE '0' END FROM correction_suggestions",
       "SELECT CAST(selected AS TEXT) FROM correction_suggestions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    email = uniqueEmail();
    account = backend->signIn(email);
    Device a(*backend, account);
    // A second sign-in of the same email gives `b` its own session on the same account.
    Device b(*backend, backend->signIn(email));
    a.learnerData("a");
    a.settle();
    b.settle();
    // Marks the row pending, so the held first request of the next pass is its upload.
    a.db().execute(c.before);
    const auto failure = passAroundHeldRequest(a, [&] { a.db().execute(c.during); });
    // The message is streamed only when the expectation fails, which is when `failure` holds a
    // value.
    EXPECT_FALSE(failure.has_value()) << failure->message;
    // A second pass sends the edit made during the held upload.
    a.pass();
    const auto onBackend =
        backend->query(std::string(c.backendValue) + " WHERE user_id = '" + account.userId + "'");
    ASSERT_EQ(onBackend.size(), 1u);
    const std::string expected = a.text(c.localValue);
    EXPECT_EQ(onBackend.front(), expected);
    b.pass();
    EXPECT_EQ(b.text(c.localValue), expected);
    // Nothing may be left pending on `a` in either table once the edit is sent.
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM language_profiles WHERE sync_status = 'pending'") +
                  a.count("SELECT COUNT(*) FROM correction_suggestions WHERE sync_status = "
                          "'pending'"),
              0);
  }
}

// After each kind of fault in a pass of `a`, both devices and the backend must still agree, with
// every row held once.
TEST_F(SyncOnPostgres, TwoDevicesHoldEveryRowOnceAfterAFault) {
  struct Case {
    const char* name;
    // Brings the fault into a pass of `a`; answers the failure's kind, if any.
    std::function<std::optional<SyncError>(SyncOnPostgres&, Device& a, Device& b)> fault;
    std::optional<std::string> kind;
  };
  const std::vector<Case> cases = {
      {"a 5xx answer mid-pass",
       [](SyncOnPostgres& t, Device& a, Device&) {
         // The failure is armed while the first request is held, so it lands after the pass has
         // begun.
         return t.passAroundHeldRequest(a, [&] { t.backend->failNext(1, 503); });
       },
       "server"},
      {"the connection drops after the backend committed",
       [](SyncOnPostgres& t, Device& a, Device&) {
         return t.passAroundHeldRequest(a, [&] { t.backend->dropAfterCommitNext(1); });
       },
       "network"},
      {"a slow commit under the other device's pull",
       [](SyncOnPostgres& t, Device& a, Device& b) {
         // a's first upsert holds its transaction (rows stamped, not visible)
         // while b pushes newer rows and pulls past them.
         return t.passAroundHeldRequest(a, [&] { b.pass(); });
       },
       std::nullopt},
      {"the backend clock an hour ahead",
       [](SyncOnPostgres& t, Device& a, Device& b) {
         // The clock is reset at the end of the loop, before the convergence check.
         t.backend->setClockOffset(1h);
         b.pass();
         return failureOf([&] { a.pass(); });
       },
       std::nullopt},
      {"the backend clock an hour behind",
       [](SyncOnPostgres& t, Device& a, Device& b) {
         t.backend->setClockOffset(-1h);
         b.pass();
         return failureOf([&] { a.pass(); });
       },
       std::nullopt},
      {"the session revoked mid-pass",
       [](SyncOnPostgres& t, Device& a, Device& b) {
         // Revokes the user partway into `a`'s pass; both devices then need fresh sessions, or the
         // later passes of the loop would fail too.
         t.backend->revokeUserAfter(t.account.userId, 2);
         auto failure = failureOf([&] { a.pass(); });
         // Both devices sign in again.
         const auto again = t.backend->signIn(t.email);
         a.session()->signInAs(again);
         b.session()->signInAs(t.backend->signIn(t.email));
         return failure;
       },
       "auth"},
      {"signed out mid-pass",
       [](SyncOnPostgres& t, Device& a, Device&) {
         const auto meta = metaOf(a);
         const auto before = t.backend->requests().size();
         std::size_t during = 0;
         auto failure = t.passAroundHeldRequest(a, [&] {
           a.session()->signOut();
           during = t.backend->requests().size();
         });
         // The held request was the last one; nothing of the pass was written.
         EXPECT_EQ(t.backend->requests().size(), during + 1);
         // The held request itself did reach the backend, though nothing after sign-out did.
         EXPECT_GT(t.backend->requests().size(), before);
         // A pass ended by sign-out leaves cursors and metadata as they were and marks no
         // correction synced.
         EXPECT_EQ(metaOf(a), meta);
         EXPECT_EQ(a.count("SELECT COUNT(*) FROM corrections WHERE sync_status = 'synced'"), 0);
         a.session()->signInAs(t.backend->signIn(t.email));
         return failure;
       },
       "auth"},
      {"another account signs in mid-pass",
       [](SyncOnPostgres& t, Device& a, Device&) {
         const auto other = t.backend->signIn(uniqueEmail());
         const auto meta = metaOf(a);
         auto failure = t.passAroundHeldRequest(a, [&] { a.session()->signInAs(other); });
         // Nothing of `a`'s account may be written under the other account's user.
         for (const auto& spec : syncTables())
           EXPECT_TRUE(testing::backendIds(*t.backend, spec.table, other.userId).empty());
         EXPECT_EQ(metaOf(a), meta);
         EXPECT_EQ(a.count("SELECT COUNT(*) FROM corrections WHERE sync_status = 'synced'"), 0);
         // `a` signs back in to its own account for the rest of the case.
         a.session()->signInAs(t.account);
         return failure;
       },
       "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    email = uniqueEmail();
    account = backend->signIn(email);
    Device a(*backend, account);
    Device b(*backend, backend->signIn(email));
    // Both devices share the account's one profile; each then adds rows under
    // it, so the faulty pass's first request is an upsert.
    a.profile("de");
    a.settle();
    b.profile("de");
    b.settle();
    a.learnerData("a1");
    b.learnerData("b1");
    const auto failure = c.fault(*this, a, b);
    // The kind, when given, must match the classified failure exactly.
    if (c.kind) {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->kind, *c.kind);
    } else {
      EXPECT_FALSE(failure.has_value()) << failure->message;
    }
    // More work on both sides after the fault, then both settle, in passes that
    // come after the look-back time (a row committed late behind a cursor is
    // read again once that time has passed).
    for (auto* d : {&a, &b})
      d->options().now = [] { return std::chrono::system_clock::now() + std::chrono::seconds(10); };
    a.learnerData("a2");
    b.learnerData("b2");
    a.settle();
    b.settle();
    // `a` settles again to pick up rows that `b` pushed after `a`'s last settle.
    a.settle();
    // Cleared before the check and before the next case, which would otherwise inherit a clock
    // offset.
    backend->setClockOffset(0ms);
    // Four rows per table, matching the four learnerData calls of the case, and one shared
    // profile.
    expectConverged(*backend, account.userId, {&a, &b}, 4);
  }
}

}  // namespace
}  // namespace quorvo::sync
