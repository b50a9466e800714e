/*
 * Keeps secrets in a map keyed by (service, user) under one mutex. When `failure` is set, each
 * call throws CredentialError with that text before touching the map.
 */
#include "platform/fake/memory_secret_store.h"

namespace quorvo::platform::fake {

std::optional<std::string> MemorySecretStore::read(const std::string& service,
                                                   const std::string& user) {
  std::lock_guard lock(mutex_);
  if (failure) throw CredentialError(*failure);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::write(const std::string& service, const std::string& user,
                              const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (failure) throw CredentialError(*failure);
  // Counts only writes that got past the failure check, overwrites included.
  ++writes;
  entries_[{service, user}] = secret;
}

void MemorySecretStore::remove(const std::string& service, const std::string& user) {
  std::lock_guard lock(mutex_);
  if (failure) throw CredentialError(*failure);
  // Removing an absent pair is not an error.
  entries_.erase({service, user});
}

}  // namespace quorvo::platform::fake
