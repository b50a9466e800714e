#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace quorvo::account {

// Opens once the session restore has ended, however it ended; sign-in links
// wait for it so that an exchange never races the restore.
class ReadySignal {
 public:
  void settle();
  bool settled() const;
  // False when `stop` was requested before the signal settled.
  bool wait(std::stop_token stop) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  bool settled_ = false;
};

// An exchange that failed for a reason of its own kind, shown instead of
// "exchange-failed" (a backend that could not be reached).
class AuthLinkFailure : public std::runtime_error {
 public:
  AuthLinkFailure(const std::string& message, std::string kind)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// Hands each accepted sign-in link to the exchange once: batches run one after
// another in arrival order, each after `ready`, and the links of a batch one
// by one, each exchange finished before the next starts. Keys already seen in
// this dispatcher's life are skipped, so a code is exchanged at most once and
// each failing link is reported at most once.
class AuthCallbackDispatcher {
 public:
  struct Options {
    std::shared_ptr<ReadySignal> ready;  // none: already settled
    std::string siteHost;                // host of the web form of the link
    // Exchanges the link's code; throws when the exchange fails.
    std::function<void(const std::string& url)> onCallback;
    // Receives the kind of a link that carries an error, and "exchange-failed"
    // for an `onCallback` that threw (the kind of an AuthLinkFailure).
    std::function<void(const std::string& kind)> onError;
  };

  explicit AuthCallbackDispatcher(Options options);
  // Finishes the link in progress; batches not started are dropped and their
  // futures report a broken promise.
  ~AuthCallbackDispatcher();
  AuthCallbackDispatcher(const AuthCallbackDispatcher&) = delete;
  AuthCallbackDispatcher& operator=(const AuthCallbackDispatcher&) = delete;

  // Queues one batch; the future is ready when that batch has been handled.
  std::shared_future<void> dispatch(std::vector<std::string> urls);

 private:
  struct Batch {
    std::vector<std::string> urls;
    std::promise<void> done;
  };
  void run(std::stop_token stop);
  void handle(const std::vector<std::string>& urls);

  Options options_;
  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<Batch> batches_;
  std::unordered_set<std::string> seen_;  // only the worker touches it
  std::jthread worker_;
};

// Passes every link list that `subscribe`'s handler receives to the
// dispatcher. A failing `subscribe` throws to the caller.
using AuthLinkHandler = std::function<void(std::vector<std::string> urls)>;
void subscribeAuthCallbacks(AuthCallbackDispatcher& dispatcher,
                            const std::function<void(AuthLinkHandler)>& subscribe);

}  // namespace quorvo::account
