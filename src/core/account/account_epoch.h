#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvo::account {

// The account that per-account state in memory (the chat threads, the credit
// balance) belongs to, and how many times it has changed in this run, so
// results begun for an earlier account can be told apart from current ones.
// Safe from any thread.
class AccountEpoch {
 public:
  struct Snapshot {
    std::optional<std::string> accountId;
    std::int64_t accountEpoch = 0;
  };
  // Told each new account with its epoch. Deliveries for two quick changes may
  // overlap on different threads: a follower keeps the highest epoch it saw.
  using Follower = std::function<void(const Snapshot&)>;

  // True only when `accountId` differs from the current one; the epoch then
  // goes up by one, `whileChanging` runs with the new values before anyone can
  // read them, and every follower is told afterwards.
  bool setAccount(std::optional<std::string> accountId,
                  const std::function<void(const Snapshot&)>& whileChanging = {});
  std::optional<std::string> accountId() const;
  std::int64_t accountEpoch() const;
  // Both values read together.
  Snapshot snapshot() const;

  // Tells `follower` the current account at once and every change after it, so
  // a store that starts following late still ends on the current account.
  void follow(Follower follower);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> accountId_;
  std::int64_t epoch_ = 0;
  std::vector<Follower> followers_;
};

}  // namespace quorvo::account
