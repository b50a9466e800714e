#include "core/account/account_epoch.h"

namespace quorvo::account {

bool AccountEpoch::setAccount(std::optional<std::string> accountId) {
  std::lock_guard lock(mutex_);
  if (accountId == accountId_) return false;
  accountId_ = std::move(accountId);
  ++epoch_;
  return true;
}

std::optional<std::string> AccountEpoch::accountId() const {
  std::lock_guard lock(mutex_);
  return accountId_;
}

std::int64_t AccountEpoch::accountEpoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

AccountEpoch::Snapshot AccountEpoch::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{accountId_, epoch_};
}

}  // namespace quorvo::account
