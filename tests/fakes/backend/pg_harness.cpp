/*
 * Starts a private PostgreSQL cluster in a fresh temporary folder and tears it down again. start()
 * makes the folder, fills its data directory by copying a per-user template cluster (built once,
 * under a file lock) or by running initdb directly, then launches the server with pg_ctl on a Unix
 * socket inside that folder. Every tool call goes through run(), which writes the tool's output to
 * tool.log and throws with that log on a nonzero exit. connect() and exec() depend on the socket
 * folder that start() set.
 */
#include "fakes/backend/pg_harness.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvo::fakes {

namespace {

constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Our own folder names only ever hold [A-Za-z0-9/._-]; quoting keeps the shell out anyway.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

PgHarness::PgHarness() = default;

PgHarness::~PgHarness() {
  try {
    stop();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
  }
}

// Under root the command is wrapped in runuser so the server tools run as postgres. The
// redirection is added after the wrapper, so the outer shell, running as the caller, writes
// tool.log. Each call overwrites the log, so a thrown message holds only this command's output.
void PgHarness::run(const std::string& command, const std::string& what, bool asServer) const {
  const std::string log = folder_ + "/tool.log";
  std::string line = command;
  if (asServer && geteuid() == 0) line = "runuser -u postgres -- " + line;
  line += " >" + quoted(log) + " 2>&1";
  const int status = std::system(line.c_str());  // NOLINT(cert-env33-c): our own fixed command
  if (status != 0) {
    throw std::runtime_error(what + " failed: " + readFile(log));
  }
}

// Answers true only for a real directory (lstat, so a symlink fails) owned by the server's user
// and holding PG_VERSION. The unlocked check skips the lock in the common case. It is repeated
// under the lock because another process may have finished building in between. A path that exists
// but fails the ownership test is never touched, and false sends the caller to its own initdb.
bool PgHarness::templateReady(const std::string& cache) const {
  // The server's owner must own the template; anything else is not ours to copy.
  const uid_t owner = serverUid();
  auto ownedByServer = [owner](const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner;
  };
  if (ownedByServer(cache)) return std::filesystem::exists(cache + "/PG_VERSION");
  const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  bool ready = false;
  if (flock(lock, LOCK_EX) == 0) {
    if (ownedByServer(cache)) {
      ready = std::filesystem::exists(cache + "/PG_VERSION");
    } else if (!std::filesystem::exists(cache)) {
      // Building under a pid-suffixed name and renaming only after initdb succeeds means no
      // process sees a half-built cluster at cache. On failure the partial folder is removed.
      const std::string building = cache + ".building-" + std::to_string(getpid());
      try {
        run(std::string(kBinDir) + "/initdb -D " + quoted(building) +
                " -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync",
            "initdb");
        std::filesystem::rename(building, cache);
        ready = ownedByServer(cache);
      } catch (const std::exception&) {
        std::error_code ignored;
        std::filesystem::remove_all(building, ignored);
      }
    }
  }
  // Closing the descriptor also releases the flock.
  close(lock);
  return ready;
}

uid_t PgHarness::serverUid() const {
  // Without root the tools run as the caller, so the caller's uid must own the template.
  if (geteuid() != 0) return geteuid();
  const passwd* pw = getpwnam("postgres");
  if (pw == nullptr) throw std::runtime_error("no postgres user");
  return pw->pw_uid;
}

void PgHarness::start() {
  if (running_) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvo-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  // Under root the folder goes to postgres so the server, started through runuser, can create its
  // socket and logs in it.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("no postgres user");
    if (chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      throw std::runtime_error("chown of " + folder_ + " failed");
    }
  }
  const std::string data = folder_ + "/data";
  // initdb costs seconds and every test process needs a cluster: make one
  // pristine cluster per machine and user, and give each run a copy of it.
  const std::string cache = (std::filesystem::temp_directory_path() /
                             ("quorvo-pg15-template-" + std::to_string(geteuid())))
                                .string();
  // cp -a keeps owners and modes and runs as the caller (asServer false), which under root can
  // read the postgres-owned template and preserve its ownership.
  if (templateReady(cache)) {
    run("cp -a " + quoted(cache) + " " + quoted(data), "copy of the template cluster", false);
  } else {
    run(std::string(kBinDir) + "/initdb -D " + quoted(data) +
            " -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync",
        "initdb");
  }
  // An empty listen_addresses turns TCP off, leaving only the socket in folder_ named by -k, which
  // conninfo() uses as its host.
  const std::string options = "-k " + folder_ +
                              " -c listen_addresses='' -c fsync=off -c synchronous_commit=off"
                              " -c full_page_writes=off -c TimeZone=UTC -c max_connections=50";
  run(std::string(kBinDir) + "/pg_ctl -D " + quoted(data) + " -l " +
          quoted(folder_ + "/server.log") + " -w -t 30 -o " + quoted(options) + " start",
      "pg_ctl start");
  running_ = true;
}

void PgHarness::stop() {
  // An empty folder_ means never started or already stopped, so a later stop() from the destructor
  // does nothing. If pg_ctl stop throws, folder_ stays set with running_ already false, so the
  // next stop() skips pg_ctl and still removes the folder.
  if (folder_.empty()) return;
  if (running_) {
    running_ = false;
    run(std::string(kBinDir) + "/pg_ctl -D " + quoted(folder_ + "/data") + " -w -m immediate stop",
        "pg_ctl stop");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

std::string PgHarness::conninfo() const {
  return "host=" + folder_ + " user=postgres dbname=postgres";
}

PgConn PgHarness::connect() const {
  PgConn conn(PQconnectdb(conninfo().c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("connect failed: ") + PQerrorMessage(conn.get()));
  }
  return conn;
}

// Each call opens and closes its own connection, so session settings made by one exec() do not
// reach the next.
void PgHarness::exec(const std::string& sql) const {
  PgConn conn = connect();
  PGresult* result = PQexec(conn.get(), sql.c_str());
  const auto status = PQresultStatus(result);
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("statement failed: " + message);
  }
}

}  // namespace quorvo::fakes
