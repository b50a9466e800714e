#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/data/sqlite_connection.h"
#include "core/llm/access/session_provider.h"
#include "core/llm/http/http_transport.h"
#include "core/sync/session_pin.h"
#include "core/sync/sync_pass.h"
#include "fakes/backend/backend_fake.h"
#include "unit/data/temp_database.h"

namespace quorvo::sync::testing {

// The signed-in account as the program's session would answer it; the tests
// switch it to sign out or in mid-pass.
class SwitchableSession : public llm::SessionProvider {
 public:
  void signInAs(const fakes::IssuedSession& issued);
  void signOut();
  bool signedIn() override;
  std::optional<std::string> userId() override;
  std::optional<std::string> accessToken() override;

 private:
  std::mutex mutex_;
  std::optional<fakes::IssuedSession> session_;
};

// One device: its own data folder and database, talking to the shared backend
// over HTTP with the account it is signed in to.
class Device {
 public:
  // `schema`: the database is migrated this far only (all migrations when absent).
  Device(fakes::BackendFake& backend, const fakes::IssuedSession& account,
         std::optional<std::int64_t> schema = std::nullopt);

  // One pass as the program runs it: the user pinned at the start, every
  // request with the session's current token, the backend's clock from its
  // answers. Throws what the pass throws.
  SyncStats pass();
  // Passes run for this session from now on (a real one that refreshes).
  void useSession(std::shared_ptr<llm::SessionProvider> session, ExpiredTokenRefresher refresher);
  // Brings the database to the latest schema, as a newer program would.
  void migrateToLatest();
  // Passes until one completes with nothing left to push (at most `tries`).
  void settle(int tries = 4);

  data::Connection& db() { return *db_; }
  std::shared_ptr<SwitchableSession> session() { return session_; }
  PassOptions& options() { return options_; }

  std::int64_t insert(const std::string& sql, const data::SqlValues& values = {});
  std::int64_t profile(const std::string& lang);
  std::int64_t correction(std::int64_t profileId, const std::string& original);
  // A profile with one of each kind of row hanging off it, tagged so that
  // both devices' rows are told apart: 8 rows in all.
  void learnerData(const std::string& tag, const std::string& lang = "de");

  std::int64_t count(const std::string& sql, const data::SqlValues& values = {});
  std::string text(const std::string& sql, const data::SqlValues& values = {});
  // remote_id of every row of a table (empty for none).
  std::multiset<std::string> remoteIds(const std::string& table);

 private:
  fakes::BackendFake& backend_;
  data::testing::TempDir dir_;
  std::unique_ptr<data::Connection> db_;
  std::shared_ptr<SwitchableSession> session_ = std::make_shared<SwitchableSession>();
  std::shared_ptr<llm::SessionProvider> passSession_ = session_;
  ExpiredTokenRefresher refresher_;
  std::shared_ptr<llm::HttpTransport> transport_;
  PassOptions options_;
};

// The backend's rows of one user, by table: ids.
std::multiset<std::string> backendIds(fakes::BackendFake& backend, const std::string& table,
                                      const std::string& userId);

}  // namespace quorvo::sync::testing
