// A new device pulls an account's backlog from the backend fake on a real
// PostgreSQL: corrections and their errors (one each), uploaded by another
// device in batches that interleave them, so the errors are spread over the
// corrections' pages. For each size: passes until every row is in, seconds,
// pages read beside pages needed, and the peak RSS each pass rose by.
//
// The backlog was written before the device pulls it (its clock runs an hour
// ahead here): a new device of an account in use. Goals: every row in at most
// 3 passes, pages read at most 1.2 x the pages needed, peak memory flat in the
// row count.
//
// The backend runs in a child process, so the figures of this process are the
// program's alone.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/migrations.h"
#include "core/data/sqlite_connection.h"
#include "core/data/uuid.h"
#include "core/llm/http/curl_transport.h"
#include "core/sync/rest_sync_remote.h"
#include "core/sync/sync_pass.h"
#include "fakes/backend/backend_fake.h"

namespace {

using namespace quorvo;
using nlohmann::json;

const int kSizes[] = {3'000, 12'000};  // corrections; as many errors again

struct Backend {
  pid_t pid = -1;
  int keepAlive = -1;
  std::string origin;
  std::vector<std::string> tokens;
};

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
        for (int size : kSizes)
          hello["tokens"].push_back(
              fake.signIn("new-device-" + std::to_string(size) + "@example.test").accessToken);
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
  return {pid, toChild[1], hello["origin"].get<std::string>(),
          hello["tokens"].get<std::vector<std::string>>()};
}

class CountingRemote : public sync::SyncRemote {
 public:
  explicit CountingRemote(sync::SyncRemote& inner) : inner_(inner) {}
  json select(const sync::SelectQuery& q) override {
    // A page of the two tables read: ordered and bounded; reads by id have no order.
    if (!q.order.empty() && (q.table == "corrections" || q.table == "correction_errors")) ++pages;
    return inner_.select(q);
  }
  json upsert(const std::string& table, const json& rows) override {
    return inner_.upsert(table, rows);
  }
  long pages = 0;

 private:
  sync::SyncRemote& inner_;
};

long statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

bool resetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The other device's upload: a profile, then batches of 200 corrections, each
// followed by the errors of the batch before it.
void upload(sync::SyncRemote& remote, int corrections) {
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
}

}  // namespace

int main() {
  Backend backend;
  try {
    backend = startBackend();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  int rc = 0;
  try {
    const auto root = std::filesystem::temp_directory_path() /
                      ("quorvo-new-device-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    auto transport = llm::makeCurlHttpTransport();
    if (!resetPeakRss()) std::printf("note: the peak RSS cannot be reset; it counts from start\n");
    for (std::size_t s = 0; s < std::size(kSizes); ++s) {
      const int size = kSizes[s];
      sync::RestSyncRemote remote(transport, backend.origin, fakes::BackendFake::kPublishableKey,
                                  backend.tokens[s]);
      upload(remote, size);
      auto db = data::Connection::open((root / ("device" + std::to_string(s) + ".db")).string());
      data::runMigrations(*db, data::migrations());
      const long rows = 1 + 2L * size;
      const long needed = 2 * ((size + 199) / 200);
      long pages = 0;
      int passes = 0;
      long peakGrowth = 0;
      const auto t0 = std::chrono::steady_clock::now();
      sync::PassOptions options;
      options.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
      auto onDevice = [&] {
        return db
            ->select(
                "SELECT (SELECT COUNT(*) FROM language_profiles) + (SELECT COUNT(*) "
                "FROM corrections) + (SELECT COUNT(*) FROM correction_errors) AS n")
            .front()
            .integer("n");
      };
      while (onDevice() < rows && passes < 10) {
        CountingRemote counting(remote);
        malloc_trim(0);
        resetPeakRss();
        const long before = statusKb("VmRSS");
        sync::runSyncPass(*db, counting, options);
        peakGrowth = std::max(peakGrowth, statusKb("VmHWM") - before);
        pages += counting.pages;
        ++passes;
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf(
          "new device, %6ld rows: %ld on the device after %d passes (goal: all in <= 3)  "
          "%6.1f s  pages read %ld / needed %ld = %.2f (goal <= 1.2; the empty answer that "
          "ends each table in each pass counts as read)  peak rss growth %ld kB (goal: flat)\n",
          rows, static_cast<long>(onDevice()), passes, seconds, pages, needed,
          static_cast<double>(pages) / static_cast<double>(needed), peakGrowth);
      std::fflush(stdout);
      if (onDevice() < rows || passes > 3) rc = 1;
    }
    std::filesystem::remove_all(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    rc = 1;
  }
  close(backend.keepAlive);
  int status = 0;
  waitpid(backend.pid, &status, 0);
  return rc;
}
