#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quorvo::account {

// The account that per-account state in memory (the chat threads) belongs to,
// and how many times it has changed in this run, so results begun for an
// earlier account can be told apart from current ones. Safe from any thread.
class AccountEpoch {
 public:
  // True only when `accountId` differs from the current one; the epoch then
  // goes up by one.
  bool setAccount(std::optional<std::string> accountId);
  std::optional<std::string> accountId() const;
  std::int64_t accountEpoch() const;

  struct Snapshot {
    std::optional<std::string> accountId;
    std::int64_t accountEpoch = 0;
  };
  // Both values read together.
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> accountId_;
  std::int64_t epoch_ = 0;
};

}  // namespace quorvo::account
