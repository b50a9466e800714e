#include "fakes/backend/pg_harness.h"

#include <pwd.h>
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

void PgHarness::run(const std::string& command, const std::string& what) const {
  const std::string log = folder_ + "/tool.log";
  std::string line = command;
  if (geteuid() == 0) line = "runuser -u postgres -- " + line;
  line += " >" + quoted(log) + " 2>&1";
  const int status = std::system(line.c_str());  // NOLINT(cert-env33-c): our own fixed command
  if (status != 0) {
    throw std::runtime_error(what + " failed: " + readFile(log));
  }
}

void PgHarness::start() {
  if (running_) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvo-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("no postgres user");
    if (chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      throw std::runtime_error("chown of " + folder_ + " failed");
    }
  }
  const std::string data = folder_ + "/data";
  run(std::string(kBinDir) + "/initdb -D " + quoted(data) +
          " -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync",
      "initdb");
  const std::string options = "-k " + folder_ +
                              " -c listen_addresses='' -c fsync=off -c synchronous_commit=off"
                              " -c full_page_writes=off -c TimeZone=UTC -c max_connections=50";
  run(std::string(kBinDir) + "/pg_ctl -D " + quoted(data) + " -l " +
          quoted(folder_ + "/server.log") + " -w -t 30 -o " + quoted(options) + " start",
      "pg_ctl start");
  running_ = true;
}

void PgHarness::stop() {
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
