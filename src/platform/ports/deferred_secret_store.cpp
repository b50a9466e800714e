/*
 * Wraps a credential store that is created on first use. open() runs the opener once under a
 * once_flag and keeps either the store or an error text. read, write and remove all pass through
 * connected(), which throws CredentialError while that error is set.
 */
#include "platform/ports/deferred_secret_store.h"

#include <utility>

namespace quorvo::platform {

DeferredSecretStore::DeferredSecretStore(Opener opener, std::string failure)
    : opener_(std::move(opener)), failure_(std::move(failure)) {}

std::optional<std::string> DeferredSecretStore::open() {
  // Callers that come while the first one connects wait for its answer.
  std::call_once(once_, [this] {
    auto opened = opener_();
    // A variant holding a null store pointer falls through to the generic error text below.
    if (auto* store = std::get_if<std::shared_ptr<SecretStore>>(&opened); store && *store) {
      store_ = std::move(*store);
    } else if (auto* text = std::get_if<std::string>(&opened)) {
      error_ = std::move(*text);
    } else {
      error_ = "no credential store";
    }
    opener_ = nullptr;
  });
  return error_;
}

std::shared_ptr<SecretStore> DeferredSecretStore::connected() {
  // A non-empty failure text given to the constructor replaces the connection's own error in what
  // is thrown.
  if (auto error = open()) throw CredentialError(failure_.empty() ? *error : failure_);
  return store_;
}

std::optional<std::string> DeferredSecretStore::read(const std::string& service,
                                                     const std::string& user) {
  return connected()->read(service, user);
}

void DeferredSecretStore::write(const std::string& service, const std::string& user,
                                const std::string& secret) {
  connected()->write(service, user, secret);
}

void DeferredSecretStore::remove(const std::string& service, const std::string& user) {
  connected()->remove(service, user);
}

}  // namespace quorvo::platform
