// Whatever order the backend's rows were stamped in (children before their
// parents, many in one instant), whatever page size, row cap and share a pass
// has, and wherever a pass is cut off, passes end with the device holding
// exactly the backend's rows that this version can store, and holding for
// later exactly those it cannot (a level it does not know, a value of the
// wrong type, and the children of such rows).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "core/sync/sync_error.h"
#include "core/sync/sync_pass.h"
#include "unit/data/temp_database.h"
#include "unit/sync/memory_remote.h"

namespace quorvo::sync {
namespace {

using nlohmann::json;

std::string stampAt(int second) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-01-01T%02d:%02d:%02d.000000+00:00", (second / 3600) % 24,
                (second / 60) % 60, second % 60);
  return text;
}

struct Backend {
  testing::MemoryRemote remote;
  std::vector<std::string> profiles;
  std::vector<std::string> corrections;
  // Rows this version cannot store, with every row under them.
  std::set<std::string> unstorable;
  int next = 0;

  // A few rows of each table, stamped among `instants` seconds from `from`:
  // a child is as likely to be stamped before its parent as after it.
  void write(std::mt19937& rng, int from, int instants) {
    std::uniform_int_distribution<int> when(from, from + instants - 1);
    std::uniform_int_distribution<int> few(0, 12);
    for (int i = std::uniform_int_distribution<int>(0, 2)(rng); i > 0 || profiles.empty(); --i) {
      const auto id = "P" + std::to_string(next++);
      const bool unknownLevel = rng() % 4 == 0;
      if (unknownLevel) unstorable.insert(id);
      remote.put("language_profiles", {{"id", id},
                                       {"lang_code", "de"},
                                       {"level", unknownLevel ? "C3" : "B1"},
                                       {"explanation_lang", "en"},
                                       {"created_at", stampAt(when(rng))},
                                       {"updated_at", stampAt(when(rng))}});
      profiles.push_back(id);
    }
    for (int i = few(rng); i > 0; --i) {
      const auto id = "C" + std::to_string(next++);
      const auto& parent =
          profiles[std::uniform_int_distribution<std::size_t>(0, profiles.size() - 1)(rng)];
      const auto at = stampAt(when(rng));
      const bool badValue = rng() % 6 == 0;
      if (badValue || unstorable.count(parent)) unstorable.insert(id);
      remote.put("corrections", {{"id", id},
                                 {"profile_id", parent},
                                 {"original", "text " + id},
                                 {"corrected", "c"},
                                 {"perceived", "p"},
                                 {"confidence", badValue ? json("very high") : json(0.5)},
                                 {"source_app", "desktop-correction"},
                                 {"source_event_id", nullptr},
                                 {"created_at", at},
                                 {"updated_at", at}});
      corrections.push_back(id);
    }
    for (int i = corrections.empty() ? 0 : few(rng); i > 0; --i) {
      const auto id = "E" + std::to_string(next++);
      const auto& parent =
          corrections[std::uniform_int_distribution<std::size_t>(0, corrections.size() - 1)(rng)];
      if (unstorable.count(parent)) unstorable.insert(id);
      remote.put("correction_errors", {{"id", id},
                                       {"correction_id", parent},
                                       {"original_fragment", "a"},
                                       {"fixed_fragment", "b"},
                                       {"category", "grammar"},
                                       {"explanation", "why"},
                                       {"pattern_key", nullptr},
                                       {"updated_at", stampAt(when(rng))}});
    }
  }

  // The rows of `table` this version can store (`storable`), or those it cannot.
  std::set<std::string> ids(const std::string& table, bool storable = true) {
    std::set<std::string> out;
    for (const auto& r : remote.rows(table)) {
      const auto id = r["id"].get<std::string>();
      if (unstorable.count(id) != storable) out.insert(id);
    }
    return out;
  }
};

std::set<std::string> deviceIds(data::Connection& db, const std::string& table) {
  std::set<std::string> out;
  for (const auto& r : db.select("SELECT remote_id FROM " + table)) out.insert(r.text("remote_id"));
  return out;
}

TEST(PullProperty, PassesEndWithTheDeviceEqualToTheBackend) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    data::testing::TempDir dir;
    auto db = data::testing::openMigrated(dir);
    Backend backend;
    PassOptions options;
    options.pageSize = std::uniform_int_distribution<int>(1, 8)(rng);
    options.maxPulledRowsPerTable = std::uniform_int_distribution<int>(1, 25)(rng);
    backend.remote.rowCap = std::uniform_int_distribution<std::size_t>(0, 4)(rng);
    backend.write(rng, 0, 1 + static_cast<int>(rng() % 6));

    int passes = 0;
    int second = 100;
    auto heldIds = [&](const char* table) {
      std::set<std::string> out;
      for (const auto& held : readHeldRows(*db, table)) out.insert(held.remoteId);
      return out;
    };
    auto equal = [&] {
      for (const char* table : {"language_profiles", "corrections", "correction_errors"})
        if (deviceIds(*db, table) != backend.ids(table) ||
            heldIds(table) != backend.ids(table, false))
          return false;
      return true;
    };
    for (; passes < 400; ++passes) {
      // More rows arrive now and then, later than everything before them.
      if (passes < 6 && rng() % 3 == 0) {
        backend.write(rng, second, 1 + static_cast<int>(rng() % 4));
        second += 10;
      }
      // Now and then the pass is cut off after a few requests (the program
      // quits, the network drops): the next pass starts from what was kept.
      int requests = 0;
      const int cutAfter = rng() % 4 == 0 ? static_cast<int>(rng() % 12) : -1;
      backend.remote.beforeRequest = [&](const std::string&, const std::string&) {
        if (cutAfter >= 0 && requests++ >= cutAfter) throw SyncFailure("cut off");
      };
      try {
        runSyncPass(*db, backend.remote, options);
      } catch (const SyncFailure&) {
        continue;
      }
      if (passes >= 6 && equal()) break;
    }
    backend.remote.beforeRequest = nullptr;
    EXPECT_TRUE(equal()) << "after " << passes << " passes";
    for (const char* table : {"language_profiles", "corrections", "correction_errors"}) {
      const auto unstorable = backend.ids(table, false);
      for (const auto& held : readHeldRows(*db, table))
        if (!unstorable.count(held.remoteId))
          ADD_FAILURE() << table << " holds " << held.remoteId << ": " << held.state << " "
                        << held.reason;
    }
  }
}

}  // namespace
}  // namespace quorvo::sync
