/*
 * Provides FakeSession, a SessionProvider whose sign-in state, user and token the test sets
 * directly, with hooks to run code or to throw while the token is being read.
 */
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/llm/access/session_provider.h"

namespace quorvo::llm::testing {

// A session the test sets directly; it can fail or change the user while its
// access token is read.
class FakeSession : public SessionProvider {
 public:
  FakeSession(bool signedIn, std::optional<std::string> userId, std::optional<std::string> token)
      : signedIn_(signedIn), userId_(std::move(userId)), token_(std::move(token)) {}

  bool signedIn() override {
    std::lock_guard lock(mutex_);
    return signedIn_;
  }
  std::optional<std::string> userId() override {
    std::lock_guard lock(mutex_);
    return userId_;
  }
  std::optional<std::string> accessToken() override {
    // The hook runs before the lock is taken, so it can call setUser without deadlocking. A
    // non-empty failWith throws instead of returning the token.
    if (onAccessToken) onAccessToken();
    if (!failWith.empty()) throw std::runtime_error(failWith);
    std::lock_guard lock(mutex_);
    return token_;
  }
  void setUser(std::optional<std::string> userId) {
    std::lock_guard lock(mutex_);
    userId_ = std::move(userId);
    // Sign-in follows the user, so clearing the user also signs out.
    signedIn_ = userId_.has_value();
  }

  std::function<void()> onAccessToken;
  std::string failWith;

 private:
  std::mutex mutex_;
  bool signedIn_;
  std::optional<std::string> userId_;
  std::optional<std::string> token_;
};

}  // namespace quorvo::llm::testing
