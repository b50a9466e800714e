/*
 * Implements the account holder: each change bumps the epoch under the mutex, and followers are
 * then called outside it with a copied list and snapshot, so a follower may read the holder or
 * start following it again without blocking on the lock.
 */
#include "core/account/account_epoch.h"

namespace quorvo::account {

bool AccountEpoch::setAccount(std::optional<std::string> accountId,
                              const std::function<void(const Snapshot&)>& whileChanging) {
  Snapshot now;
  std::vector<Follower> followers;
  {
    std::lock_guard lock(mutex_);
    if (accountId == accountId_) return false;
    accountId_ = std::move(accountId);
    ++epoch_;
    now = Snapshot{accountId_, epoch_};
    // whileChanging runs with the lock held, so it must not call any method of this holder.
    if (whileChanging) whileChanging(now);
    followers = followers_;
  }
  for (const auto& follower : followers) follower(now);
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

void AccountEpoch::follow(Follower follower) {
  Snapshot now;
  {
    std::lock_guard lock(mutex_);
    followers_.push_back(follower);
    now = Snapshot{accountId_, epoch_};
  }
  follower(now);
}

}  // namespace quorvo::account
