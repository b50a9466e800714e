// The pull loses no row: whatever bound a pass reaches, every backend row ends
// up on the device, and a row that cannot come is held, never forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/llm/http/curl_transport.h"
#include "core/sync/pass_internal.h"
#include "core/sync/rest_sync_remote.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "core/sync/sync_store.h"
#include "core/sync/sync_tables.h"
#include "fakes/backend/backend_fake.h"
#include "fakes/backend/shared_postgres.h"
#include "unit/sync_pg/device.h"

namespace quorvo::sync {
namespace {

using fakes::BackendFake;
using testing::Device;

class LosslessPull : public ::testing::Test {
 public:
  void SetUp() override {
    static std::atomic<int> n{0};
    backend = std::make_unique<BackendFake>(fakes::sharedPostgres());
    account = backend->signIn(
        "lossless" + std::to_string(n++) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
        "@example.test");
  }

  std::string one(const std::string& sql) {
    auto rows = backend->query(sql);
    return rows.empty() ? std::string() : rows.front();
  }
  // The statement's rows stamped this far from the server's clock ("-1 hour").
  static std::string at(const std::string& offset) {
    return "(SELECT set_config('fake.clock_offset', '" + offset + "', true)) s";
  }
  std::string profile(const std::string& offset = "-2 hours", const std::string& lang = "de",
                      const std::string& level = "B1") {
    return one(
        "INSERT INTO language_profiles (user_id, lang_code, level, explanation_lang) SELECT '" +
        account.userId + "', '" + lang + "', '" + level + "', 'en' FROM " + at(offset) +
        " RETURNING id::text");
  }
  // `rows` saved words under `profileId`, in one statement.
  void words(const std::string& profileId, int rows, const std::string& tag,
             const std::string& offset) {
    backend->query(
        "INSERT INTO vocabulary_gaps (user_id, profile_id, query_text, query_lang, translation, "
        "target_lang) SELECT '" +
        account.userId + "', '" + profileId + "', '" + tag + " ' || g, 'de', 't', 'en' FROM " +
        "generate_series(1, " + std::to_string(rows) + ") g, " + at(offset));
  }
  // `rows` corrections tagged `tag`, in one statement: one updated_at.
  void corrections(const std::string& profileId, int rows, const std::string& tag,
                   const std::string& offset, const std::string& text = "'c'") {
    backend->query(
        "INSERT INTO corrections (user_id, profile_id, original, corrected, perceived) SELECT '" +
        account.userId + "', '" + profileId + "', '" + tag + " ' || g, " + text + ", 'p' FROM " +
        "generate_series(1, " + std::to_string(rows) + ") g, " + at(offset));
  }
  // One error for each correction tagged `tag`.
  void errorsOf(const std::string& tag, const std::string& offset) {
    backend->query(
        "INSERT INTO correction_errors (user_id, correction_id, original_fragment, "
        "fixed_fragment, category, explanation) SELECT '" +
        account.userId + "', c.id, 'a', 'b', 'grammar', 'why' FROM corrections c, " + at(offset) +
        " WHERE c.original LIKE '" + tag + " %'");
  }
  std::size_t gets(const std::string& table) {
    std::size_t n = 0;
    for (const auto& r : backend->requests())
      n += r.method == "GET" && r.path == "/rest/v1/" + table;
    return n;
  }
  // Reads of `table` by id from request `from` on: how many ids each named.
  std::vector<std::size_t> readsById(const std::string& table, std::size_t from) {
    std::vector<std::size_t> out;
    const auto all = backend->requests();
    for (auto i = from; i < all.size(); ++i) {
      const auto id = all[i].params.find("id");
      if (all[i].method == "GET" && all[i].path == "/rest/v1/" + table && id != all[i].params.end())
        out.push_back(
            static_cast<std::size_t>(std::count(id->second.begin(), id->second.end(), ',')) + 1);
    }
    return out;
  }
  // `rows` corrections the device holds, waiting for their profile (stamped
  // ahead of the backend's clock, so it comes later); answers the profile's id.
  std::string heldCorrections(Device& d, int rows) {
    const auto p = profile("+1 hour");
    corrections(p, rows, "held", "-1 hour");
    d.pass();
    EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), static_cast<std::size_t>(rows));
    return p;
  }
  // Deletes one of the account's corrections on the backend; answers its id.
  std::string deleteOneCorrection() {
    return one("DELETE FROM corrections WHERE id = (SELECT id FROM corrections WHERE user_id = '" +
               account.userId + "' ORDER BY id LIMIT 1) RETURNING id::text");
  }
  std::int64_t backendCount(const std::string& table) {
    return std::stoll(one("SELECT COUNT(*)::text FROM " + table));
  }
  // Passes until the device holds `rows` rows of `table` (at most `tries`).
  static int passUntil(Device& d, const std::string& table, std::int64_t rows, int tries) {
    int passes = 0;
    while (d.count("SELECT COUNT(*) FROM " + table) < rows && passes < tries) {
      d.pass();
      ++passes;
    }
    return passes;
  }

  // The device's runs as the program makes them: the sync store over its
  // database, signed in to the account. `passes` counts the passes it runs;
  // `onPass` is called as each starts.
  std::unique_ptr<SyncStore> storeOf(Device& d, std::atomic<int>& passes,
                                     std::function<void()> onPass) {
    d.session()->signInAs(account);
    SyncStoreDeps deps;
    // The device owns its database; the store only borrows it.
    deps.database = [&d] {
      return std::shared_ptr<data::Connection>(std::shared_ptr<void>(), &d.db());
    };
    deps.prepareLocalDataAccess = [&passes, onPass] {
      ++passes;
      onPass();
      return true;
    };
    deps.pinSession = [session = d.session()] { return pinSession(session); };
    deps.remoteFor = [this, transport = llm::makeCurlHttpTransport()](const PinnedSession& pinned) {
      return std::unique_ptr<SyncRemote>(
          std::make_unique<RestSyncRemote>(pinnedTransport(transport, pinned), backend->origin(),
                                           BackendFake::kPublishableKey, pinned.accessToken));
    };
    deps.offline = [] { return false; };
    deps.passOptions = d.options();
    return std::make_unique<SyncStore>(std::move(deps));
  }

  std::unique_ptr<BackendFake> backend;
  fakes::IssuedSession account;
};

TEST_F(LosslessPull, EveryRowArrivesWhateverBoundIsReached) {
  struct Case {
    const char* name;
    std::function<void(LosslessPull&)> run;
  };
  const std::vector<Case> cases = {
      {"a new device of 12,000 corrections and 12,000 errors gets all 24,000 in a few passes",
       [](LosslessPull& t) {
         // Written over 16 s; the errors of the latest corrections are stamped
         // first, so the first pass reads errors whose corrections are beyond
         // the corrections' share of it.
         const auto p = t.profile();
         for (int chunk = 0; chunk < 16; ++chunk) {
           const std::string tag = "chunk" + std::to_string(chunk);
           t.corrections(p, 750, tag, "-1 hour " + std::to_string(chunk) + " seconds");
         }
         for (int chunk = 15; chunk >= 0; --chunk) {
           const std::string tag = "chunk" + std::to_string(chunk);
           t.errorsOf(tag, "-30 minutes " + std::to_string(15 - chunk) + " seconds");
         }
         Device d(*t.backend, t.account);
         d.pass();
         EXPECT_GT(readHeldRows(d.db(), "correction_errors").size(), 0u);
         const int more = passUntil(d, "correction_errors", 12'000, 3);
         EXPECT_LE(more, 2);
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM corrections"), 12'000);
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM correction_errors"), 12'000);
         EXPECT_TRUE(readHeldRows(d.db(), "correction_errors").empty());
       }},
      {"a 5 MB word and an 8 MB correction mid-page leave every other row arriving",
       [](LosslessPull& t) {
         const auto p = t.profile();
         t.corrections(p, 150, "before", "-50 minutes");
         t.corrections(p, 1, "huge", "-49 minutes", "repeat('x', 8 * 1024 * 1024)");
         t.corrections(p, 150, "after", "-48 minutes");
         t.backend->query(
             "INSERT INTO vocabulary_gaps (user_id, profile_id, query_text, query_lang, "
             "translation, target_lang) SELECT '" +
             t.account.userId + "', '" + p + "', q, 'de', repeat('w', " +
             "CASE WHEN q = 'big' THEN 5 * 1024 * 1024 ELSE 5 END), 'en' FROM " +
             "unnest(ARRAY['eins', 'big', 'zwei']) q, " + at("-40 minutes"));
         Device d(*t.backend, t.account);
         for (int pass = 0; pass < 2; ++pass) {
           SCOPED_TRACE(pass);
           EXPECT_NO_THROW(d.pass());
           EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 300);
           EXPECT_EQ(d.count("SELECT COUNT(*) FROM vocabulary_gaps"), 2);
         }
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original LIKE 'after %'"), 150);
         for (const char* table : {"corrections", "vocabulary_gaps"}) {
           SCOPED_TRACE(table);
           const auto held = readHeldRows(d.db(), table);
           ASSERT_EQ(held.size(), 1u);
           EXPECT_EQ(held.front().state, "unfit");
           EXPECT_NE(held.front().reason.find("larger than"), std::string::npos);
         }
       }},
      {"25,000 rows of one instant read each page about once",
       [](LosslessPull& t) {
         t.corrections(t.profile(), 25'000, "bulk", "-1 hour");
         Device d(*t.backend, t.account);
         const auto before = t.gets("corrections");
         const int passes = passUntil(d, "corrections", 25'000, 4);
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM corrections"), 25'000);
         EXPECT_EQ(passes, 3);
         // 125 pages of 200 rows, and one empty answer at the end.
         EXPECT_LE(t.gets("corrections") - before, 125u + 3u);
       }},
      {"a new device signing in gets every row of three tables from one run, which the "
       "program carries on pass after pass while the status says it is under way",
       [](LosslessPull& t) {
         const auto p = t.profile();
         t.corrections(p, 1'500, "many", "-1 hour");
         t.errorsOf("many", "-50 minutes");
         t.backend->query(
             "INSERT INTO vocabulary_gaps (user_id, profile_id, query_text, query_lang, "
             "translation, target_lang) SELECT '" +
             t.account.userId + "', '" + p + "', 'wort ' || g, 'de', 'word', 'en' FROM " +
             "generate_series(1, 2000) g, " + at("-40 minutes"));
         Device d(*t.backend, t.account);
         d.options().maxPulledRowsPerTable = 500;
         std::atomic<int> passes{0};
         // What the status says as each later pass starts.
         bool underWay = true;
         SyncStore* shown = nullptr;
         auto store = t.storeOf(d, passes, [&] {
           if (passes.load() > 1) underWay = underWay && shown->isSyncing() && shown->catchingUp();
         });
         shown = store.get();
         ASSERT_EQ(store->runSync().wait_for(std::chrono::seconds(120)), std::future_status::ready);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 1'500);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM correction_errors"), 1'500);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM vocabulary_gaps"), 2'000);
         // 2,000 words at 500 a pass: five passes, from the one run the sign-in started.
         EXPECT_EQ(passes.load(), 5);
         EXPECT_TRUE(underWay);
         EXPECT_FALSE(store->isSyncing());
         EXPECT_FALSE(store->catchingUp());
         EXPECT_FALSE(store->lastError().has_value());
         EXPECT_EQ(store->held(), HeldCounts{});
       }},
      {"rows served behind the cursor are not applied and end their table",
       [](LosslessPull& t) {
         const auto p = t.profile();
         t.corrections(p, 5, "first", "-1 hour");
         Device d(*t.backend, t.account);
         d.pass();
         ASSERT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 5);
         // Stamped behind the device's cursor, and served by a backend that
         // ignores the range asked for.
         t.corrections(p, 500, "behind", "-2 hours");
         t.backend->setHostile("corrections", "unfiltered");
         const auto before = t.gets("corrections");
         const auto stats = d.pass();
         t.backend->setHostile("corrections", "");
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 5);
         EXPECT_EQ(stats.outOfRange, 200);  // one page, then the table ended
         EXPECT_EQ(t.gets("corrections") - before, 1u);
       }},
      {"a failed fetch by id keeps every held row",
       [](LosslessPull& t) {
         // The profile is stamped ahead of the backend's clock: it comes later,
         // and its corrections wait for it.
         const auto p = t.profile("+1 hour");
         t.corrections(p, 120, "waiting", "-1 hour");
         Device d(*t.backend, t.account);
         d.pass();
         ASSERT_EQ(readHeldRows(d.db(), "corrections").size(), 120u);
         t.backend->setHostile("corrections", "rows", "not json");
         EXPECT_THROW(d.pass(), SyncFailure);
         EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 120u);
         t.backend->query("UPDATE language_profiles SET level = 'B2' WHERE id = '" + p + "'");
         d.pass();
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 120);
         EXPECT_TRUE(readHeldRows(d.db(), "corrections").empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has an account of its own.
    SetUp();
    c.run(*this);
  }
}

// What the backend holds that this version cannot store, or serves out of
// order, or stamps with a clock that steps back, never costs a row it can.
TEST_F(LosslessPull, NoRowIsLostToRowsThatCannotComeOrToTheBackendsFaults) {
  struct Case {
    const char* name;
    std::function<void(LosslessPull&)> run;
  };
  std::vector<Case> cases = {
      {"a held share full of rows this version cannot store, then good rows that arrive",
       [](LosslessPull& t) {
         // A level this version does not know (as a newer one may write),
         // with more words under it than a pass may hold; then words under
         // a good profile, and under one whose language has a script subtag.
         const auto unknown = t.profile("-3 hours", "de", "C3");
         t.words(unknown, 40, "unknown", "-2 hours");
         const auto good = t.profile("-90 minutes");
         const auto hant = t.profile("-90 minutes", "zh-Hant", "A2");
         const auto latin = t.profile("-90 minutes", "es-419", "B2");
         t.words(good, 15, "good", "-1 hour");
         t.words(hant, 5, "hant", "-1 hour");
         t.words(latin, 5, "latin", "-1 hour");
         Device d(*t.backend, t.account);
         d.options().maxPulledRowsPerTable = 10;
         passUntil(d, "vocabulary_gaps", 25, 8);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM vocabulary_gaps"), 25);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM language_profiles"), 3);
         EXPECT_EQ(readHeldRows(d.db(), "vocabulary_gaps").size(), 40u);
         ASSERT_EQ(readHeldRows(d.db(), "language_profiles").size(), 1u);
         EXPECT_EQ(readHeldRows(d.db(), "language_profiles").front().reason,
                   "level is not a CEFR level");
         // Words saved later under both arrive in the next pass; the words of
         // the unknown level are not asked for again in full.
         t.words(unknown, 3, "unknown later", "-1 minute");
         t.words(good, 3, "good later", "-1 minute");
         const auto before = t.backend->requests().size();
         d.pass();
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM vocabulary_gaps WHERE query_text LIKE 'good "
                           "later %'"),
                   3);
         EXPECT_EQ(readHeldRows(d.db(), "vocabulary_gaps").size(), 43u);
         const auto requests = t.backend->requests();
         for (auto i = before; i < requests.size(); ++i) {
           const auto& r = requests[i];
           const auto select = r.params.find("select");
           if (r.path == "/rest/v1/vocabulary_gaps" && r.params.count("id") > 0) {
             EXPECT_EQ(select == r.params.end() ? "*" : select->second, "id");
           }
         }
       }},
      {"a page out of keyset order is refused and the cursor does not pass what it left out",
       [](LosslessPull& t) {
         const auto p = t.profile();
         for (int chunk = 0; chunk < 13; ++chunk)
           t.corrections(p, 50, "chunk" + std::to_string(chunk),
                         "-1 hour " + std::to_string(chunk) + " seconds");
         Device d(*t.backend, t.account);
         t.backend->setHostile("corrections", "lastfirst");
         EXPECT_THROW(d.pass(), SyncFailure);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 0);
         EXPECT_FALSE(readPullCursor(d.db(), "corrections").has_value());
         t.backend->setHostile("corrections", "");
         passUntil(d, "corrections", 650, 3);
         EXPECT_EQ(d.count("SELECT COUNT(DISTINCT remote_id) FROM corrections"), 650);
       }},
      {"a backend edit of a row set aside here is kept, and the change here still wins",
       [](LosslessPull& t) {
         Device d(*t.backend, t.account);
         d.options().maxRowBytes = 4096;
         const auto c = d.correction(d.profile("de"), "small");
         d.settle();
         const auto id = d.text("SELECT remote_id FROM corrections WHERE id = $1", {c});
         d.db().execute(
             "UPDATE corrections SET original = $1, sync_status = 'pending' WHERE id = $2",
             {std::string(8000, 'x'), c});
         d.pass();
         ASSERT_EQ(countUnsentRows(d.db()), 1);
         t.backend->query("UPDATE corrections SET original = 'their edit' WHERE id = '" + id + "'");
         const auto stats = d.pass();
         EXPECT_EQ(stats.conflicts, 1);
         auto held = readHeldRows(d.db(), "corrections");
         ASSERT_EQ(held.size(), 1u);
         EXPECT_EQ(held.front().state, "conflict");
         EXPECT_EQ(held.front().remoteId, id);
         EXPECT_EQ(d.text("SELECT substr(original, 1, 1) FROM corrections WHERE id = $1", {c}),
                   "x");
         // Still held after another pass; once the change here fits it goes,
         // and nothing is held any more.
         d.pass();
         EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 1u);
         d.db().execute(
             "UPDATE corrections SET original = 'mine', sync_status = 'pending' WHERE id = $1",
             {c});
         d.settle();
         EXPECT_EQ(t.one("SELECT original FROM corrections WHERE id = '" + id + "'"), "mine");
         EXPECT_TRUE(readHeldRows(d.db(), "corrections").empty());
       }},
      {"an unfit hold whose row the backend deletes leaves",
       [](LosslessPull& t) {
         const auto p = t.profile("-1 hour", "de", "C3");
         Device d(*t.backend, t.account);
         d.pass();
         ASSERT_EQ(readHeldRows(d.db(), "language_profiles").size(), 1u);
         d.pass();
         ASSERT_EQ(readHeldRows(d.db(), "language_profiles").size(), 1u);
         t.backend->query("DELETE FROM language_profiles WHERE id = '" + p + "'");
         d.pass();
         EXPECT_TRUE(readHeldRows(d.db(), "language_profiles").empty());
       }},
  };
  // A backend clock that steps back by less than the margin for rows stamped
  // ahead of it: rows written after the step still arrive. The cursor stands
  // settled before the step (read after its look-back had passed), so nothing
  // but the step can bring it back.
  for (const auto step :
       {std::chrono::seconds(10), std::chrono::seconds(60), std::chrono::seconds(240)})
    cases.push_back({"the backend's clock steps back", [step](LosslessPull& t) {
                       SCOPED_TRACE(step.count());
                       const auto p = t.profile();
                       t.backend->setClockOffset(step);
                       // Stamped by the clock running ahead, a little before its time.
                       t.corrections(p, 2, "before the step",
                                     std::to_string(step.count() - 3) + " seconds");
                       Device d(*t.backend, t.account);
                       d.options().lookback = std::chrono::seconds(1);
                       d.pass();
                       ASSERT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 2);
                       ASSERT_TRUE(readPullCursor(d.db(), "corrections")->settled);
                       t.backend->setClockOffset(std::chrono::milliseconds(0));
                       t.corrections(p, 3, "after the step", "0 seconds");
                       d.pass();
                       EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections WHERE original LIKE "
                                         "'after the step %'"),
                                 3);
                     }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.run(*this);
    backend->setClockOffset(std::chrono::milliseconds(0));
  }
}

// A held row leaves only when its id, asked alone, finds nothing. A refusal
// (a proxy's stray 409, a code the backend gives a value), an empty answer to
// several ids, or a backend that answers one row at a time costs no row, and
// what a pass asks for held rows stays bounded in requests.
TEST_F(LosslessPull, AHeldRowLeavesOnlyWhenItsIdAskedAloneFindsNothing) {
  for (const auto* refusal : {R"({"status": 409})", R"({"status": 409, "code": "23505"})",
                              R"({"status": 400, "code": "22P02"})"}) {
    SCOPED_TRACE(refusal);
    SetUp();
    Device d(*backend, account);
    heldCorrections(d, 3);
    // Deleted on the backend: the group leaves it out, and it is asked alone.
    const auto gone = deleteOneCorrection();
    backend->setHostile("corrections", "refusealone", refusal);
    const auto before = backend->requests().size();
    d.pass();
    d.pass();
    backend->setHostile("corrections", "");
    EXPECT_EQ(readsById("corrections", before), (std::vector<std::size_t>{3, 1, 3, 1}));
    EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 3u);
    d.pass();
    const auto held = readHeldRows(d.db(), "corrections");
    EXPECT_EQ(held.size(), 2u);
    for (const auto& row : held) EXPECT_NE(row.remoteId, gone);
  }

  {
    SCOPED_TRACE("an empty answer to a group");
    SetUp();
    Device d(*backend, account);
    const auto p = heldCorrections(d, 3);
    backend->setHostile("corrections", "emptygroups");
    auto before = backend->requests().size();
    d.pass();
    EXPECT_EQ(readsById("corrections", before), (std::vector<std::size_t>{3, 1, 1, 1}));
    EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 3u);
    deleteOneCorrection();
    d.pass();
    EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 2u);
    // The profile comes: the rows asked for in full as a group find nothing
    // again, and each arrives asked alone.
    backend->query("UPDATE language_profiles SET level = 'B2' WHERE id = '" + p + "'");
    before = backend->requests().size();
    d.pass();
    backend->setHostile("corrections", "");
    EXPECT_EQ(readsById("corrections", before), (std::vector<std::size_t>{2, 1, 1}));
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 2);
    EXPECT_TRUE(readHeldRows(d.db(), "corrections").empty());
  }

  {
    SCOPED_TRACE("a backend that answers one row at a time");
    SetUp();
    Device d(*backend, account);
    const auto p = heldCorrections(d, 250);
    const auto ids = readHeldRows(d.db(), "corrections");
    backend->setRowCap(1);
    std::vector<std::string> places;
    for (int pass = 0; pass < 3; ++pass) {
      const auto before = backend->requests().size();
      d.pass();
      EXPECT_LE(readsById("corrections", before).size(),
                static_cast<std::size_t>(pass_internal::kHeldChecksPerPass));
      EXPECT_EQ(readHeldRows(d.db(), "corrections").size(), 250u);
      places.push_back(d.text(
          "SELECT COALESCE(MAX(value), '') FROM sync_meta WHERE key = 'held_checked:corrections'"));
    }
    // Each pass took its turn after the last one's, a row a request; once
    // the turn reached the last id, the next one starts at the first.
    const auto share = static_cast<std::size_t>(pass_internal::kHeldChecksPerPass);
    ASSERT_LT(share, ids.size());
    EXPECT_EQ(places,
              (std::vector<std::string>{ids[share - 1].remoteId, "", ids[share - 1].remoteId}));
    // The profile comes: the rows are fetched one a request, a bounded number
    // of requests a pass, and the rest come with the next.
    backend->query("UPDATE language_profiles SET level = 'B2' WHERE id = '" + p + "'");
    auto before = backend->requests().size();
    d.pass();
    EXPECT_LE(readsById("corrections", before).size(), 204u);
    const auto first = d.count("SELECT COUNT(*) FROM corrections");
    EXPECT_GE(first, 150);
    EXPECT_LT(first, 250);
    EXPECT_EQ(static_cast<std::int64_t>(readHeldRows(d.db(), "corrections").size()), 250 - first);
    before = backend->requests().size();
    d.pass();
    backend->setRowCap(0);
    EXPECT_LE(readsById("corrections", before).size(), 204u);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM corrections"), 250);
    EXPECT_TRUE(readHeldRows(d.db(), "corrections").empty());
  }
}

// A thousand held rows deleted on the backend leave the status within the
// runs a learner's day starts (the program has no timer), each pass asking no
// more than its bound: the run goes on by itself while held rows wait for
// their look-up. A row whose look-up alone the backend refuses (a proxy's
// stray 409) and a row still on the backend stay held.
TEST_F(LosslessPull, AThousandHeldRowsTheBackendDeletedLeaveTheStatusWithinThreeRuns) {
  Device d(*backend, account);
  heldCorrections(d, 1'002);
  const auto held = readHeldRows(d.db(), "corrections");
  const auto kept = held[500].remoteId;
  const auto refused = held[700].remoteId;
  backend->query("DELETE FROM corrections WHERE user_id = '" + account.userId +
                 "' AND id::text <> '" + kept + "'");
  ASSERT_EQ(one("SELECT COUNT(*)::text FROM corrections WHERE user_id = '" + account.userId + "'"),
            "1");
  backend->setHostile("corrections", "refusealone",
                      R"({"status": 409, "id": ")" + refused + R"("})");

  std::atomic<int> passes{0};
  std::vector<std::size_t> passStarts;  // the backend's requests as each pass starts
  auto store = storeOf(d, passes, [&] { passStarts.push_back(backend->requests().size()); });
  int runs = 0;
  for (; runs < 3 && (runs == 0 || store->held().waiting > 2); ++runs)
    ASSERT_EQ(store->runSync().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  backend->setHostile("corrections", "");

  // Whatever run it was, the third at the latest.
  EXPECT_EQ(store->held().waiting, 2);
  EXPECT_FALSE(store->lastError().has_value());
  std::set<std::string> left;
  for (const auto& row : readHeldRows(d.db(), "corrections")) left.insert(row.remoteId);
  EXPECT_EQ(left, (std::set<std::string>{kept, refused}));
  EXPECT_TRUE(tablesLookingForHeld(d.db()).empty());
  // Each pass within its bound: its look-ups, and a read or two a table.
  passStarts.push_back(backend->requests().size());
  const auto all = backend->requests();
  for (std::size_t pass = 0; pass + 1 < passStarts.size(); ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass + 1));
    std::size_t byId = 0;
    for (auto i = passStarts[pass]; i < passStarts[pass + 1]; ++i)
      byId += all[i].method == "GET" && all[i].params.count("id") > 0;
    EXPECT_LE(byId, static_cast<std::size_t>(pass_internal::kHeldChecksPerPass));
    EXPECT_LE(
        passStarts[pass + 1] - passStarts[pass],
        static_cast<std::size_t>(pass_internal::kHeldChecksPerPass) + 2 * syncTables().size());
  }
}

}  // namespace
}  // namespace quorvo::sync
