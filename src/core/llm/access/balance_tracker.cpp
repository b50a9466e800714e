/*
 * Lets one balance request run per account at a time. Later callers for the same account wait on
 * that flight's shared future. An unforced call inside the throttle period answers from the last
 * settled result. A generation counter turns answers from reset or superseded flights into Stale.
 * Every snapshot change goes through publishLocked under mutex_, so onChange sees the changes in
 * order, while fetchBalance itself runs with the lock released.
 */
#include "core/llm/access/balance_tracker.h"

namespace quorvo::llm {

namespace {

double wallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BalanceTracker::BalanceTracker(BalanceTrackerOptions options) : options_(std::move(options)) {
  // Without an injected clock, the throttle uses wall-clock milliseconds since the epoch.
  if (!options_.now) options_.now = wallMs;
}

BalanceSnapshot BalanceTracker::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::size_t BalanceTracker::joinedCallers() const {
  std::lock_guard lock(mutex_);
  return joined_;
}

void BalanceTracker::publishLocked() {
  if (options_.onChange) options_.onChange(snapshot_);
}

void BalanceTracker::resetLocked() {
  // Bumping the generation makes a running flight's answer Stale when it settles. Its token is
  // also cancelled, so fetchBalance can stop early.
  ++generation_;
  if (inFlight_) {
    inFlight_->token->cancel(kReasonCancelled);
    inFlight_.reset();
  }
  lastSettledAt_.reset();
  lastAccount_.reset();
  snapshot_ = BalanceSnapshot{};
  publishLocked();
}

void BalanceTracker::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
}

BalanceResult BalanceTracker::refresh(bool force) {
  // The account is read before the lock is taken, so getAccountId never runs under mutex_.
  const auto account = options_.getAccountId ? options_.getAccountId() : std::nullopt;
  std::unique_lock lock(mutex_);
  if (!account) {
    resetLocked();
    return BalanceResult::signedOut();
  }
  if (inFlight_ && inFlight_->account == *account) {
    // Waits on a copy of the shared future with the lock released. joined_ counts these waiters
    // for joinedCallers().
    auto joined = inFlight_->result;
    ++joined_;
    lock.unlock();
    BalanceResult result = joined.get();
    lock.lock();
    --joined_;
    return result;
  }
  // Example: with throttleMs 30000, a settle at 1000 and now at 20000, the gap 19000 is under
  // 30000, so the cached answer is used. A settled failure is replayed as Unavailable.
  if (!force && lastAccount_ == account && lastSettledAt_ &&
      options_.now() - *lastSettledAt_ < options_.throttleMs) {
    if (snapshot_.lastError) return BalanceResult::unavailable(*snapshot_.lastError);
    return BalanceResult::available(snapshot_.balance.value_or(0));
  }

  // Another account's balance is never shown while this one's is asked for, nor
  // left on screen when the request fails.
  if (lastAccount_ && lastAccount_ != account) {
    lastAccount_.reset();
    lastSettledAt_.reset();
    snapshot_.balance.reset();
  }
  snapshot_.loading = true;
  snapshot_.lastError.reset();
  publishLocked();
  auto flight = std::make_shared<Flight>();
  flight->account = *account;
  flight->generation = ++generation_;
  flight->token = CancellationToken::create();
  // When the deadline passes, the token's reason becomes the time-out, which turns into
  // kBalanceTimedOut below.
  flight->token->setDeadline(CancellationToken::Clock::now() + options_.timeoutMs);
  flight->result = flight->promise.get_future().share();
  inFlight_ = flight;
  lock.unlock();

  std::optional<double> balance;
  std::string failure;
  try {
    balance = options_.fetchBalance(flight->token);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "balance request failed";
  }
  // The token's reason replaces the exception text only when no balance came back.
  if (!balance) {
    if (auto reason = flight->token->reason()) {
      failure = *reason == kReasonTimeout ? kBalanceTimedOut : kBalanceCancelled;
    }
  }
  // The account is read again after the fetch; if the user switched meanwhile, the answer is Stale
  // and is not stored.
  const auto accountNow = options_.getAccountId ? options_.getAccountId() : std::nullopt;

  lock.lock();
  BalanceResult result;
  // A Stale answer leaves the balance, error and throttle time as they were.
  if (generation_ != flight->generation || accountNow != account) {
    result = BalanceResult::stale();
  } else {
    lastAccount_ = account;
    lastSettledAt_ = options_.now();
    if (balance) {
      snapshot_.balance = *balance;
      result = BalanceResult::available(*balance);
    } else {
      snapshot_.lastError = failure;
      result = BalanceResult::unavailable(failure);
    }
  }
  // Only the flight still registered clears loading. If a request for another account replaced it,
  // that request keeps the snapshot loading.
  if (inFlight_ == flight) {
    inFlight_.reset();
    snapshot_.loading = false;
  }
  publishLocked();
  lock.unlock();
  // The promise is fulfilled after unlocking, and joined callers get this same result, Stale
  // included.
  flight->promise.set_value(result);
  return result;
}

}  // namespace quorvo::llm
