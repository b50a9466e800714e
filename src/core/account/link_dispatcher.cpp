/*
 * Runs sign-in links on one worker thread in the order dispatch queues them. dispatch stores a
 * batch with a promise and wakes the worker. run takes the batches one at a time and waits for the
 * ready signal. handle then passes each new link to onCallback and reports failures through
 * onError.
 */
#include "core/account/link_dispatcher.h"

#include <optional>

#include "core/account/auth_link.h"

namespace quorvo::account {

// Notifying after the lock is released lets woken waiters take the lock at once.
void ReadySignal::settle() {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  changed_.notify_all();
}

bool ReadySignal::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

bool ReadySignal::wait(std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  return changed_.wait(lock, stop, [this] { return settled_; });
}

// worker_ is the last member, so the queue and options exist before the thread starts.
AuthCallbackDispatcher::AuthCallbackDispatcher(Options options)
    : options_(std::move(options)), worker_([this](std::stop_token stop) { run(stop); }) {}

// Stopping wakes the worker in either wait: the queue's or the ready signal's.
AuthCallbackDispatcher::~AuthCallbackDispatcher() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

std::shared_future<void> AuthCallbackDispatcher::dispatch(std::vector<std::string> urls) {
  std::shared_future<void> result;
  {
    std::lock_guard lock(mutex_);
    batches_.push_back(Batch{std::move(urls), {}});
    result = batches_.back().done.get_future().share();
  }
  queued_.notify_one();
  return result;
}

void AuthCallbackDispatcher::run(std::stop_token stop) {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      if (!queued_.wait(lock, stop, [this] { return !batches_.empty(); })) return;
      batch = std::move(batches_.front());
      batches_.pop_front();
    }
    if (options_.ready && !options_.ready->wait(stop)) return;
    // One batch failing (a throwing error handler) never stops the later ones.
    try {
      handle(batch.urls);
      batch.done.set_value();
    } catch (...) {
      batch.done.set_exception(std::current_exception());
    }
  }
}

void AuthCallbackDispatcher::handle(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    auto parsed = parseAuthCallback(url, options_.siteHost);
    // The key is recorded before the exchange, so a link that fails is not tried again when it
    // arrives a second time.
    if (!parsed || !seen_.insert(parsed->key).second) continue;
    if (parsed->error) {
      if (options_.onError) options_.onError(*parsed->error);
      continue;
    }
    std::optional<std::string> failure;
    try {
      if (options_.onCallback) options_.onCallback(url);
    } catch (const AuthLinkFailure& error) {
      failure = error.kind();
    } catch (...) {
      failure = "exchange-failed";
    }
    if (failure && options_.onError) options_.onError(*failure);
  }
}

void subscribeAuthCallbacks(AuthCallbackDispatcher& dispatcher,
                            const std::function<void(AuthLinkHandler)>& subscribe) {
  subscribe([&dispatcher](std::vector<std::string> urls) { dispatcher.dispatch(std::move(urls)); });
}

}  // namespace quorvo::account
