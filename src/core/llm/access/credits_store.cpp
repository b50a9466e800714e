/*
 * Adapts a BalanceTracker for the views. The tracker's snapshots and the checkout flag fold into
 * one State, and each change bumps a version and goes to a single listener as JSON. The tracker
 * gets the account from the store's session and the balance from the proxy. creditNotice turns a
 * result into the notice a practice screen shows.
 */
#include "core/llm/access/credits_store.h"

#include "core/llm/call/llm_log.h"

namespace quorvo::llm {

CreditsStore::CreditsStore(CreditsStoreOptions options) : options_(std::move(options)) {
  BalanceTrackerOptions tracker;
  // Captures this; the tracker is owned by tracker_ and so cannot outlive the store.
  tracker.getAccountId = [this] { return accountId(); };
  tracker.fetchBalance = [proxy = options_.proxy](const CancellationTokenPtr& token) {
    return proxy->fetchBalance(token);
  };
  tracker.now = options_.now;
  tracker.throttleMs = options_.throttleMs;
  tracker.timeoutMs = options_.timeoutMs;
  // Runs under the tracker's lock and then takes notifyMutex_ and mutex_, so the store's locks are
  // always taken after the tracker's.
  tracker.onChange = [this](const BalanceSnapshot& snapshot) {
    update([&](State& state) {
      state.balance = snapshot.balance;
      state.loading = snapshot.loading;
      state.lastError = snapshot.lastError;
    });
  };
  tracker_ = std::make_unique<BalanceTracker>(std::move(tracker));
}

std::optional<std::string> CreditsStore::accountId() const {
  if (!options_.session || !options_.session->signedIn()) return std::nullopt;
  return options_.session->userId();
}

template <class Change>
void CreditsStore::update(Change&& change) {
  // One notifier at a time, so listeners see versions in order.
  std::lock_guard notifyLock(notifyMutex_);
  std::uint64_t version;
  nlohmann::json state;
  Listener listener;
  {
    // The change, version bump and JSON copy happen together under mutex_. The listener is called
    // outside mutex_, so it can read toJson() without deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    change(state_);
    version = ++version_;
    state = toJson(state_);
    listener = listener_;
  }
  if (listener) listener(version, state);
}

BalanceResult CreditsStore::refresh(bool force) {
  BalanceResult result = tracker_->refresh(force);
  if (result.kind == BalanceResult::Kind::Unavailable) {
    // Only Unavailable is logged; SignedOut and Stale pass silently.
    scopedLog(logs::Level::Warn, "credits", "balance fetch failed", result.error);
  }
  return result;
}

void CreditsStore::openCheckout() {
  // When signed out, nothing happens and no state is published.
  if (!accountId()) return;
  {
    std::lock_guard lock(mutex_);
    if (state_.checkoutLoading) return;
    // Claimed under the lock, so a second click cannot start a second checkout.
    state_.checkoutLoading = true;
  }
  // The flag set above did not bump the version; this update publishes it together with the
  // cleared error.
  update([](State& state) { state.lastError.reset(); });
  try {
    const std::string url = options_.proxy->createCheckout();
    if (options_.openUrl) options_.openUrl(url);
  } catch (const std::exception& error) {
    scopedLog(logs::Level::Warn, "credits", "checkout failed", {{"error", error.what()}});
    // The error text is kept for the views; no address is opened.
    update([&](State& state) { state.lastError = error.what(); });
  }
  // Reached after both success and a caught failure, which frees the buy button.
  update([](State& state) { state.checkoutLoading = false; });
}

void CreditsStore::reset() {
  // The tracker's reset publishes an empty snapshot through onChange; checkoutLoading is left as
  // it is.
  tracker_->reset();
}

nlohmann::json CreditsStore::toJson(const State& state) {
  // Missing values are written as JSON null.
  return {
      {"balance", state.balance ? nlohmann::json(*state.balance) : nlohmann::json(nullptr)},
      {"loading", state.loading},
      {"checkoutLoading", state.checkoutLoading},
      {"lastError", state.lastError ? nlohmann::json(*state.lastError) : nlohmann::json(nullptr)}};
}

nlohmann::json CreditsStore::toJson() const {
  std::lock_guard lock(mutex_);
  return toJson(state_);
}

std::uint64_t CreditsStore::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void CreditsStore::setOnChange(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::optional<std::string> creditNotice(const std::optional<std::string>& previous,
                                        const BalanceResult& result) {
  switch (result.kind) {
    case BalanceResult::Kind::Available:
      // A balance of 0 or below gives "zero".
      if (result.balance > 0) return std::nullopt;
      return std::string("zero");
    case BalanceResult::Kind::Unavailable:
      return std::string("unavailable");
    case BalanceResult::Kind::SignedOut:
    case BalanceResult::Kind::Stale:
      // A signed-out or stale answer keeps whatever notice was shown before.
      return previous;
  }
  return previous;
}

}  // namespace quorvo::llm
