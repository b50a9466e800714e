#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/llm/access/balance_tracker.h"
#include "core/llm/access/proxy_client.h"
#include "core/llm/access/session_provider.h"

namespace quorvo::llm {

struct CreditsStoreOptions {
  std::shared_ptr<SessionProvider> session;
  std::shared_ptr<ProxyClient> proxy;
  // Opens an address in the system browser.
  std::function<void(const std::string&)> openUrl;
  std::function<double()> now;  // wall-clock ms; the system clock when unset
  double throttleMs = 30'000;
  std::chrono::milliseconds timeoutMs{10'000};
};

// The credit balance of the signed-in account as the views show it. One per
// process; every window renders its snapshot. Operations block their caller.
class CreditsStore {
 public:
  // Receives every new state with its version, in order; it may read toJson()
  // but must not call the store's operations.
  using Listener = std::function<void(std::uint64_t version, const nlohmann::json& state)>;

  explicit CreditsStore(CreditsStoreOptions options);

  BalanceResult refresh(bool force = false);
  void openCheckout();
  void reset();

  // {balance, loading, checkoutLoading, lastError}
  nlohmann::json toJson() const;
  std::uint64_t version() const;
  void setOnChange(Listener listener);

 private:
  struct State {
    std::optional<double> balance;
    bool loading = false;
    bool checkoutLoading = false;
    std::optional<std::string> lastError;
  };

  std::optional<std::string> accountId() const;
  template <class Change>
  void update(Change&& change);
  static nlohmann::json toJson(const State& state);

  CreditsStoreOptions options_;
  mutable std::mutex mutex_;
  State state_;
  std::uint64_t version_ = 0;
  Listener listener_;
  std::mutex notifyMutex_;
  std::unique_ptr<BalanceTracker> tracker_;
};

// What a practice screen shows about credits: nothing (credits available),
// "zero" or "unavailable"; a signed-out or stale answer keeps the previous notice.
std::optional<std::string> creditNotice(const std::optional<std::string>& previous,
                                        const BalanceResult& result);

}  // namespace quorvo::llm
