// One run of sync passes against the backend fake on a real PostgreSQL:
// a first pass of 1,000, 10,000 and 20,000 pending rows over the eight tables,
// then idle passes. Prints wall time, the pass thread's own CPU time, the
// requests and the time spent waiting for them, and the peak RSS while the
// pass ran beside SQLite's own peak heap (mostly its page cache) in that time.
//
// Then two hostile pages: 32 MiB of empty rows, far past what a page may take
// (cut off, and asked again with fewer rows), and 7 MiB of them, within it
// (more rows than asked for: refused); for each the peak RSS while the pass
// read it, beside the page's size.
//
// Then a new device pulls an account's backlog: corrections and their errors
// (one each), uploaded by another device in batches that interleave them, so
// the errors are spread over the corrections' pages. For each size: passes
// until every row is in, seconds, pages read beside pages needed, and the peak
// RSS a pass rose by. The backlog was written before the device pulls it (its
// clock runs an hour ahead): a new device of an account in use. Goals: every
// row in at most 3 passes, pages read at most 1.2 x the pages needed, peak
// memory flat in the row count.
//
// Last, a new device signs in to an account of saved words, corrections and
// their errors (2 : 1.5 : 1.5) at 25,000 and 50,000 rows, through the sync
// store as the program runs it: one run started by the sign-in, and the
// passes the program starts itself until every table has caught up. For
// each size: rows in, passes, seconds, the peak RSS the run rose by, rows held
// at the end. Goals: every row, no run asked for again, memory flat in the row
// count.
//
// The backend (PostgreSQL and the HTTP fake) runs in a child process, so the
// figures of this process are the program's alone.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/migrations.h"
#include "core/data/sqlite_connection.h"
#include "core/data/uuid.h"
#include "core/llm/http/curl_transport.h"
#include "core/sync/rest_sync_remote.h"
#include "core/sync/session_pin.h"
#include "core/sync/sync_pass.h"
#include "core/sync/sync_store.h"
#include "fakes/backend/backend_fake.h"

namespace {

using namespace quorvo;
using nlohmann::json;

struct Backend {
  pid_t pid = -1;
  int keepAlive = -1;  // closing it ends the child
  std::string origin;
  std::vector<std::string> tokens;  // one signed-in account per size
  // A second backend whose reads of language_profiles and corrections each
  // answer one hostile page, and an account there.
  std::string hostileOrigin;
  std::string hostileToken;
  // One account per size of a new device run through the sync store.
  std::vector<fakes::IssuedSession> storeAccounts;
};

// Rows of a new device's account run through the sync store.
constexpr int kStoreSizes[] = {25'000, 50'000};

constexpr std::size_t kHugePageBytes = 32u * 1024 * 1024;
// Corrections of each new device's backlog; as many errors again.
constexpr int kBacklogs[] = {3'000, 12'000};
constexpr const char* kSizedAccounts[] = {"bench-1k@example.test", "bench-10k@example.test",
                                          "bench-20k@example.test",
                                          "bench-20k-small-cache@example.test"};
constexpr std::size_t kLargePageBytes = 7u * 1024 * 1024;

// "[{},{},...]" of about `bytes`.
std::string emptyRows(std::size_t bytes) {
  std::string page = "[{}";
  page.reserve(bytes + 4);
  while (page.size() + 4 < bytes) page += ",{}";
  page += "]";
  return page;
}

// The child serves until the parent closes the pipe.
Backend startBackend() {
  int toParent[2];
  int toChild[2];
  if (pipe(toParent) != 0 || pipe(toChild) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    int status = 0;
    try {
      fakes::PgHarness postgres;
      postgres.start();
      {
        fakes::BackendFake fake(postgres);
        json hello = {{"origin", fake.origin()}, {"tokens", json::array()}};
        for (const char* email : kSizedAccounts)
          hello["tokens"].push_back(fake.signIn(email).accessToken);
        for (int backlog : kBacklogs)
          hello["tokens"].push_back(
              fake.signIn("bench-new-device-" + std::to_string(backlog) + "@example.test")
                  .accessToken);
        fakes::BackendFake hostile(postgres);
        hostile.setHostile("language_profiles", "rows", emptyRows(kHugePageBytes));
        hostile.setHostile("corrections", "rows", emptyRows(kLargePageBytes));
        hello["hostileOrigin"] = hostile.origin();
        hello["hostileToken"] = hostile.signIn("bench-hostile@example.test").accessToken;
        hello["storeAccounts"] = json::array();
        for (int rows : kStoreSizes) {
          const auto issued = fake.signIn("bench-store-" + std::to_string(rows) + "@example.test");
          hello["storeAccounts"].push_back(
              {{"userId", issued.userId}, {"token", issued.accessToken}});
        }
        const std::string line = hello.dump() + "\n";
        if (write(toParent[1], line.data(), line.size()) < 0) status = 1;
        close(toParent[1]);
        char byte;
        while (read(toChild[0], &byte, 1) > 0) {
        }
      }
      postgres.stop();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "backend: %s\n", e.what());
      status = 1;
    }
    _exit(status);
  }
  close(toParent[1]);
  close(toChild[0]);
  std::string line;
  char c;
  while (read(toParent[0], &c, 1) == 1 && c != '\n') line += c;
  close(toParent[0]);
  if (line.empty()) throw std::runtime_error("the backend did not start");
  const auto hello = json::parse(line);
  Backend out{pid,
              toChild[1],
              hello["origin"].get<std::string>(),
              hello["tokens"].get<std::vector<std::string>>(),
              hello["hostileOrigin"].get<std::string>(),
              hello["hostileToken"].get<std::string>(),
              {}};
  for (const auto& account : hello["storeAccounts"])
    out.storeAccounts.push_back(
        {account["userId"].get<std::string>(), account["token"].get<std::string>(), ""});
  return out;
}

class CountingRemote : public sync::SyncRemote {
 public:
  explicit CountingRemote(sync::SyncRemote& inner) : inner_(inner) {}
  json select(const sync::SelectQuery& q) override {
    // A page of a backlog's two tables: ordered and bounded (reads by id are not).
    if (!q.order.empty() && (q.table == "corrections" || q.table == "correction_errors"))
      ++backlogPages;
    return timed([&] { return inner_.select(q); });
  }
  json upsert(const std::string& table, const json& rows) override {
    return timed([&] { return inner_.upsert(table, rows); });
  }
  long requests = 0;
  long backlogPages = 0;
  double requestMs = 0;  // waiting for the backend, on the clock

 private:
  template <typename F>
  json timed(F&& call) {
    ++requests;
    const auto t0 = std::chrono::steady_clock::now();
    struct Add {
      double& total;
      std::chrono::steady_clock::time_point t0;
      ~Add() {
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
      }
    } add{requestMs, t0};
    return call();
  }

  sync::SyncRemote& inner_;
};

// A field of /proc/self/status in kB, 0 when absent.
long statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Lets the next VmHWM read show the peak from here on; false where the kernel
// does not allow it (the peak then counts from the start of the process).
bool resetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// SQLite's heap in use now and its peak since the last reset, in kB.
std::pair<long, long> sqliteHeapKb(bool resetPeak) {
  sqlite3_int64 current = 0;
  sqlite3_int64 peak = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, resetPeak ? 1 : 0);
  return {static_cast<long>(current / 1024), static_cast<long>(peak / 1024)};
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// `units` of seven rows (a correction with its error and suggestion, a saved
// word, a material, its progress and a review) under one profile.
void fill(data::Connection& db, int units) {
  db.transaction([&] {
    db.execute(
        "INSERT INTO language_profiles (id, lang_code, level, explanation_lang) "
        "VALUES (1, 'de', 'B1', 'en')");
    for (int i = 1; i <= units; ++i) {
      const std::string n = std::to_string(i);
      const auto c = db.execute(
                           "INSERT INTO corrections (profile_id, original, corrected, perceived, "
                           "confidence) VALUES (1, $1, 'Ich bin gegangen.', 'went', 0.8)",
                           {"Ich habe gegangen " + n})
                         .lastInsertId;
      const auto e = db.execute(
                           "INSERT INTO correction_errors (correction_id, original_fragment, "
                           "fixed_fragment, category, explanation) VALUES ($1, 'habe', 'bin', "
                           "'grammar', 'Movement verbs take sein.')",
                           {c})
                         .lastInsertId;
      db.execute(
          "INSERT INTO correction_suggestions (correction_id, text, selected) VALUES ($1, $2, 0)",
          {c, "Ich bin gegangen " + n});
      db.execute(
          "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
          "target_lang) VALUES (1, $1, 'de', 'to go', 'en')",
          {"gehen " + n});
      const auto m = db.execute(
                           "INSERT INTO exercise_materials (profile_id, source_type, source_id, "
                           "pattern, sentences) VALUES (1, 'correction_error', $1, $2, "
                           "'[\"Ich bin nach Hause gegangen.\"]')",
                           {e, "sein-perfect " + n})
                         .lastInsertId;
      db.execute(
          "INSERT INTO exercise_progress (profile_id, material_id, state) VALUES (1, $1, 'new')",
          {m});
      db.execute(
          "INSERT INTO exercise_reviews (profile_id, material_id, exercise_type, prompt, "
          "user_answer, correct_answer, is_correct, response_time_ms) VALUES (1, $1, "
          "'fill_gap', 'Ich ___ gegangen.', 'bin', 'bin', 1, 1200)",
          {m});
    }
  });
}

struct Figures {
  double wallMs = 0;
  double cpuMs = 0;
  long requests = 0;
  double requestMs = 0;
  long rssBeforeKb = 0;
  long peakRssKb = 0;
  long sqliteBeforeKb = 0;
  long sqlitePeakKb = 0;
  sync::SyncStats stats;
};

// `later`: the device's clock runs this far ahead, as if the pass came later.
Figures timedPass(data::Connection& db, sync::SyncRemote& remote,
                  std::chrono::seconds later = std::chrono::seconds(0)) {
  CountingRemote counting(remote);
  sync::PassOptions options;
  options.now = [later] { return std::chrono::system_clock::now() + later; };
  Figures f;
  malloc_trim(0);
  resetPeakRss();
  f.sqliteBeforeKb = sqliteHeapKb(true).first;
  f.rssBeforeKb = statusKb("VmRSS");
  const double cpu0 = threadCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  f.stats = sync::runSyncPass(db, counting, options);
  f.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  f.cpuMs = threadCpuMs() - cpu0;
  f.requests = counting.requests;
  f.requestMs = counting.requestMs;
  f.peakRssKb = statusKb("VmHWM");
  f.sqlitePeakKb = sqliteHeapKb(false).second;
  return f;
}

// "own growth": what the peak RSS rose by during the pass beyond what SQLite's
// heap rose by (mostly its page cache, bounded by the connection's cache
// size); flat in the row count when the pass holds a page of rows at a time.
void print(const std::string& name, long rows, const Figures& f) {
  std::printf(
      "%-38s rows %6ld  wall %7.1f ms  own cpu %6.1f ms  requests %4ld (%7.1f ms)"
      "  rss %6ld -> peak %6ld kB  sqlite %5ld -> peak %5ld kB  own growth %5ld kB"
      "  (pushed %lld pulled %lld skipped %lld)\n",
      name.c_str(), rows, f.wallMs, f.cpuMs, f.requests, f.requestMs, f.rssBeforeKb, f.peakRssKb,
      f.sqliteBeforeKb, f.sqlitePeakKb,
      (f.peakRssKb - f.rssBeforeKb) - (f.sqlitePeakKb - f.sqliteBeforeKb),
      static_cast<long long>(f.stats.pushed), static_cast<long long>(f.stats.pulled),
      static_cast<long long>(f.stats.skipped));
  std::fflush(stdout);
}

// One pass against the hostile backend, which refuses its page: the peak RSS
// it rose by beside the page's size, and what the pass failed with.
void hostilePass(data::Connection& db, sync::SyncRemote& remote, const std::string& name,
                 std::size_t pageBytes) {
  malloc_trim(0);
  resetPeakRss();
  const long before = statusKb("VmRSS");
  std::string failure = "none: the pass went on, asking again with fewer rows";
  try {
    sync::runSyncPass(db, remote, sync::PassOptions{});
  } catch (const std::exception& e) {
    failure = e.what();
  }
  const long peak = statusKb("VmHWM");
  std::printf(
      "%-38s page %6zu kB  rss %6ld -> peak %6ld kB  growth %6ld kB (%.2f x the page)\n"
      "  refused with: %s\n",
      name.c_str(), pageBytes / 1024, before, peak, peak - before,
      static_cast<double>(peak - before) / static_cast<double>(pageBytes / 1024), failure.c_str());
  std::fflush(stdout);
}

// Another device's upload: a profile, then batches of 200 corrections, each
// followed by the errors of the batch before it. Answers the profile's id.
std::string uploadBacklog(sync::SyncRemote& remote, int corrections) {
  const std::string profile = data::newUuid();
  remote.upsert(
      "language_profiles",
      json::array(
          {{{"id", profile}, {"lang_code", "de"}, {"level", "B1"}, {"explanation_lang", "en"}}}));
  std::vector<std::string> previous;
  auto errorsOf = [&](const std::vector<std::string>& ids) {
    json rows = json::array();
    for (const auto& id : ids)
      rows.push_back({{"id", data::newUuid()},
                      {"correction_id", id},
                      {"original_fragment", "habe"},
                      {"fixed_fragment", "bin"},
                      {"category", "grammar"},
                      {"explanation", "Movement verbs take sein."}});
    if (!rows.empty()) remote.upsert("correction_errors", rows);
  };
  for (int done = 0; done < corrections; done += 200) {
    json rows = json::array();
    std::vector<std::string> ids;
    for (int i = done; i < std::min(corrections, done + 200); ++i) {
      ids.push_back(data::newUuid());
      rows.push_back({{"id", ids.back()},
                      {"profile_id", profile},
                      {"original", "Ich habe gegangen " + std::to_string(i)},
                      {"corrected", "Ich bin gegangen."},
                      {"perceived", "went"},
                      {"confidence", 0.8}});
    }
    remote.upsert("corrections", rows);
    errorsOf(previous);
    previous = std::move(ids);
  }
  errorsOf(previous);
  return profile;
}

// Passes of a new device until the backlog is in (at most 10). False when it
// took more than 3.
bool newDevice(const std::filesystem::path& path, sync::SyncRemote& remote, int corrections) {
  auto db = data::Connection::open(path.string());
  data::runMigrations(*db, data::migrations());
  const long rows = 1 + 2L * corrections;
  const long needed = 2L * ((corrections + 199) / 200);
  auto onDevice = [&] {
    return static_cast<long>(
        db->select("SELECT (SELECT COUNT(*) FROM language_profiles) + (SELECT COUNT(*) FROM "
                   "corrections) + (SELECT COUNT(*) FROM correction_errors) AS n")
            .front()
            .integer("n"));
  };
  long pages = 0;
  long peakGrowth = 0;
  int passes = 0;
  double seconds = 0;
  while (onDevice() < rows && passes < 10) {
    CountingRemote counting(remote);
    sync::PassOptions options;
    options.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
    malloc_trim(0);
    resetPeakRss();
    const long before = statusKb("VmRSS");
    const long sqliteBefore = sqliteHeapKb(true).first;
    const auto t0 = std::chrono::steady_clock::now();
    sync::runSyncPass(*db, counting, options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Beyond what SQLite's heap (mostly its page cache) rose by, as above.
    peakGrowth = std::max(
        peakGrowth, (statusKb("VmHWM") - before) - (sqliteHeapKb(false).second - sqliteBefore));
    pages += counting.backlogPages;
    ++passes;
  }
  std::printf(
      "new device, %6ld rows: %6ld in after %d passes (goal: all, in <= 3)  %6.1f s  pages read "
      "%ld / needed %ld = %.2f (goal <= 1.2; each pass's empty answer that ends a table counts)"
      "  own growth %ld kB (goal: flat)\n",
      rows, onDevice(), passes, seconds, pages, needed,
      static_cast<double>(pages) / static_cast<double>(needed), peakGrowth);
  std::fflush(stdout);
  return onDevice() == rows && passes <= 3;
}

// Another device's account of `rows` rows: a profile, saved words (two in
// five rows), corrections and one error each, uploaded in batches.
void uploadAccount(sync::SyncRemote& remote, int rows) {
  const int corrections = (rows * 3) / 10;
  const int words = rows - 1 - 2 * corrections;
  const std::string profileId = uploadBacklog(remote, corrections);
  for (int done = 0; done < words; done += 500) {
    json batch = json::array();
    for (int i = done; i < std::min(words, done + 500); ++i)
      batch.push_back({{"id", data::newUuid()},
                       {"profile_id", profileId},
                       {"query_text", "gehen " + std::to_string(i)},
                       {"query_lang", "de"},
                       {"translation", "to go"},
                       {"target_lang", "en"}});
    remote.upsert("vocabulary_gaps", batch);
  }
}

// A new device signs in: one run of the sync store, as the sign-in starts
// it, and whatever passes the program starts after it on its own. False when
// a row did not arrive.
bool newDeviceThroughRuns(const std::filesystem::path& path, const Backend& backend,
                          const fakes::IssuedSession& account,
                          std::shared_ptr<llm::HttpTransport> transport, int rows) {
  std::shared_ptr<data::Connection> db = data::Connection::open(path.string());
  data::runMigrations(*db, data::migrations());
  std::atomic<int> passes{0};
  sync::SyncStoreDeps deps;
  deps.database = [db] { return db; };
  deps.prepareLocalDataAccess = [&passes] {
    ++passes;
    return true;
  };
  deps.pinSession = [&account]() -> std::optional<sync::PinnedSession> {
    sync::PinnedSession pinned;
    pinned.userId = account.userId;
    pinned.accessToken = account.accessToken;
    pinned.stillCurrent = [] { return true; };
    pinned.currentToken = [token = account.accessToken] {
      return std::optional<std::string>(token);
    };
    return pinned;
  };
  deps.remoteFor = [&backend, transport](const sync::PinnedSession& pinned) {
    return std::unique_ptr<sync::SyncRemote>(std::make_unique<sync::RestSyncRemote>(
        sync::pinnedTransport(transport, pinned), backend.origin,
        fakes::BackendFake::kPublishableKey, pinned.accessToken));
  };
  deps.offline = [] { return false; };
  sync::SyncStore store(std::move(deps));

  malloc_trim(0);
  resetPeakRss();
  const long before = statusKb("VmRSS");
  const long sqliteBefore = sqliteHeapKb(true).first;
  const auto t0 = std::chrono::steady_clock::now();
  store.runSync().wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = statusKb("VmHWM");
  const long sqlitePeak = sqliteHeapKb(false).second;
  const long onDevice = static_cast<long>(
      db->select("SELECT (SELECT COUNT(*) FROM language_profiles) + (SELECT COUNT(*) FROM "
                 "corrections) + (SELECT COUNT(*) FROM correction_errors) + (SELECT COUNT(*) "
                 "FROM vocabulary_gaps) AS n")
          .front()
          .integer("n"));
  const auto held = sync::countHeldRows(*db).total();
  std::printf(
      "new device through runs, %6d rows: %6ld in (goal: all)  passes %d, of them %d started "
      "by the program, none asked for again (goal)  %6.1f s  peak rss %6ld -> %6ld kB (+%ld), "
      "own growth %ld kB (goal: flat)  held at the end %lld  still catching up: %s  error: %s\n",
      rows, onDevice, passes.load(), passes.load() - 1, seconds, before, peak, peak - before,
      (peak - before) - (sqlitePeak - sqliteBefore), static_cast<long long>(held),
      store.catchingUp() ? "yes" : "no",
      store.lastError() ? store.lastError()->message.c_str() : "none");
  std::fflush(stdout);
  return onDevice == rows && !store.catchingUp() && !store.lastError();
}

}  // namespace

// `quorvo_sync_bench runs` measures only the new device through the sync store.
int main(int argc, char** argv) {
  const bool onlyRuns = argc > 1 && std::string(argv[1]) == "runs";
  Backend backend;
  try {
    backend = startBackend();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  int rc = 0;
  try {
    const auto root =
        std::filesystem::temp_directory_path() / ("quorvo-sync-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    auto transport = llm::makeCurlHttpTransport();
    if (!resetPeakRss())
      std::printf("note: the peak RSS cannot be reset here; it counts from the start\n");
    // 1,002, 10,004 and 20,000 pending rows: one profile and units of seven rows.
    // The last run repeats 20,000 with SQLite's page cache held to 1 MiB: what
    // the peak still grows by with the row count is then the pass's own.
    const int sizes[] = {143, 1429, 2857, 2857};
    for (std::size_t i = 0; i < std::size(sizes) && !onlyRuns; ++i) {
      const bool smallCache = i == 3;
      const long rows = 1 + 7L * sizes[i];
      const auto path = (root / ("device" + std::to_string(i) + ".db")).string();
      {
        auto filling = data::Connection::open(path);
        data::runMigrations(*filling, data::migrations());
        fill(*filling, sizes[i]);
      }
      // As the program starts: a fresh connection with a cold page cache.
      auto db = data::Connection::open(path);
      if (smallCache) db->execute("PRAGMA cache_size = -1024");
      sync::RestSyncRemote remote(transport, backend.origin, fakes::BackendFake::kPublishableKey,
                                  backend.tokens[i]);
      const auto first = timedPass(*db, remote);
      print(
          "first pass, " + std::to_string(rows) + " pending" + (smallCache ? ", 1 MiB cache" : ""),
          rows, first);
      // Right after, the look-back window behind the cursors still holds the
      // rows just sent; it is read once more after it must have closed, and
      // from then on an idle pass reads only what is newer.
      print("  pass right after it", 0, timedPass(*db, remote));
      print("  pass 6 s later", 0, timedPass(*db, remote, std::chrono::seconds(6)));
      print("  idle pass", 0, timedPass(*db, remote, std::chrono::seconds(12)));
      std::printf("  database file %ld kB\n",
                  static_cast<long>(std::filesystem::file_size(path) / 1024));
    }
    for (std::size_t i = 0; i < std::size(kBacklogs) && !onlyRuns; ++i) {
      sync::RestSyncRemote remote(transport, backend.origin, fakes::BackendFake::kPublishableKey,
                                  backend.tokens[std::size(kSizedAccounts) + i]);
      uploadBacklog(remote, kBacklogs[i]);
      if (!newDevice(root / ("new-device" + std::to_string(i) + ".db"), remote, kBacklogs[i]))
        rc = 1;
    }
    for (std::size_t i = 0; i < std::size(kStoreSizes); ++i) {
      sync::RestSyncRemote remote(transport, backend.origin, fakes::BackendFake::kPublishableKey,
                                  backend.storeAccounts[i].accessToken);
      uploadAccount(remote, kStoreSizes[i]);
      if (!newDeviceThroughRuns(root / ("new-device-runs" + std::to_string(i) + ".db"), backend,
                                backend.storeAccounts[i], transport, kStoreSizes[i]))
        rc = 1;
    }
    if (!onlyRuns) {
      const auto path = (root / "hostile.db").string();
      auto db = data::Connection::open(path);
      data::runMigrations(*db, data::migrations());
      sync::RestSyncRemote remote(transport, backend.hostileOrigin,
                                  fakes::BackendFake::kPublishableKey, backend.hostileToken);
      // The 32 MiB page is cut off and asked again with fewer rows; the pass
      // goes on to the 7 MiB one, which holds more rows than asked for.
      hostilePass(*db, remote, "hostile pages of 32 MiB and 7 MiB", kHugePageBytes);
      hostilePass(*db, remote, "the pass after them", kLargePageBytes);
    }
    std::filesystem::remove_all(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    rc = 1;
  }
  close(backend.keepAlive);
  waitpid(backend.pid, nullptr, 0);
  return rc;
}
