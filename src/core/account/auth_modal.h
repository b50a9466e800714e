/*
 * Published store that holds the sign-in dialog's open flag; show and hide change it through
 * mutate, and isOpen reads it under the store's mutex.
 */
#pragma once

#include "core/app/store.h"

namespace quorvo::account {

// Whether the sign-in dialog is open: {isOpen}.
class AuthModal : public PublishedStore {
 public:
  AuthModal() : PublishedStore("authModal") {}
  void show() {
    mutate([&] { isOpen_ = true; });
  }
  void hide() {
    mutate([&] { isOpen_ = false; });
  }
  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return isOpen_;
  }

 protected:
  nlohmann::json snapshotLocked() const override { return {{"isOpen", isOpen_}}; }

 private:
  bool isOpen_ = false;
};

}  // namespace quorvo::account
