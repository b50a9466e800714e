#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace quorvo::fakes {

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;

// A throwaway PostgreSQL 15 server for one test binary: a fresh cluster in a
// temporary folder, reachable only through a Unix socket in that folder, with
// durability switched off. initdb refuses to run as root, so under root the
// server binaries run as the `postgres` user.
class PgHarness {
 public:
  PgHarness();
  ~PgHarness();
  PgHarness(const PgHarness&) = delete;
  PgHarness& operator=(const PgHarness&) = delete;

  // Throws std::runtime_error with the tool's output when the cluster cannot start.
  void start();
  void stop();

  // libpq connection string for the superuser.
  std::string conninfo() const;
  // Throws std::runtime_error when the connection fails.
  PgConn connect() const;
  // Runs statements as the superuser; throws with the server's message on failure.
  void exec(const std::string& sql) const;

  const std::string& folder() const { return folder_; }

 private:
  // Runs a shell command (as the server's user when `asServer`), its output in tool.log.
  void run(const std::string& command, const std::string& what, bool asServer = true) const;
  // A ready pristine cluster at `cache`, made under a lock when missing.
  bool templateReady(const std::string& cache) const;
  uid_t serverUid() const;

  std::string folder_;
  bool running_ = false;
};

}  // namespace quorvo::fakes
