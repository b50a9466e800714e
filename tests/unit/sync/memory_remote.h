#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sync/sync_remote.h"

namespace quorvo::sync::testing {

// The backend's REST tables in memory, reading the same filter strings the
// wire carries (eq., gt., in.(...), or=(...,and(...))), with `updated_at`
// stamped by its own clock as the backend does: one stamp per request, as a
// transaction's start time, in the database's microsecond text.
class MemoryRemote : public SyncRemote {
 public:
  nlohmann::json select(const SelectQuery& query) override;
  nlohmann::json upsert(const std::string& table, const nlohmann::json& rows) override;
  void remove(const std::string& table, const std::vector<std::string>& ids) override;

  // A row stored as it stands (its own id and updated_at), as another device's
  // transaction would leave it.
  void put(const std::string& table, nlohmann::json row);
  const std::vector<nlohmann::json>& rows(const std::string& table) { return tables_[table]; }
  nlohmann::json row(const std::string& table, const std::string& id);

  // The server clock in microseconds since the epoch; each request moves it on.
  std::int64_t clock = 1'780'000'000'000'000;
  std::string stamp() const;
  // Answers at most this many rows whatever the limit asked (0: no cap).
  std::size_t rowCap = 0;
  // Called before a request is served; may throw to fail it.
  std::function<void(const std::string& method, const std::string& table)> beforeRequest;
  // Called after an upsert has been stored, before its answer; may throw to
  // lose the answer.
  std::function<void(const std::string& table)> afterCommit;
  // Refuses a whole upsert request when any of its rows matches.
  std::function<bool(const std::string& table, const nlohmann::json& row)> refuse;

  struct Request {
    std::string method;
    SelectQuery query;
    std::size_t rows = 0;
  };
  std::vector<Request> requests;

 private:
  std::map<std::string, std::vector<nlohmann::json>> tables_;
  std::int64_t nextId_ = 1;
};

}  // namespace quorvo::sync::testing
