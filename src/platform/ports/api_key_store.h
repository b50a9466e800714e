#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ports/secret_store.h"

namespace quorvo::platform {

// The learner's own API key in the credential store (service "quorvo", user
// "api-key"). The key itself is never logged: only its absence, presence and
// failures. Blocking: call from a worker.
class ApiKeyStore {
 public:
  static constexpr const char* kService = "quorvo";
  static constexpr const char* kUser = "api-key";
  static constexpr std::size_t kMaxUtf16Units = 1280;

  // The store every call goes through; until one is installed both calls fail
  // with the no-default-store text.
  void install(std::shared_ptr<SecretStore> store);

  // The stored key, "" when none is stored. Throws CredentialError.
  std::string get();
  // Stores the key as given (no trimming); refuses one longer than the limit, or
  // one holding a NUL, without touching the store. Throws CredentialError.
  void save(const std::string& key);
  // Whether a non-empty key is stored; the key itself never leaves. Throws CredentialError.
  bool hasKey();
  // Deletes the entry (none stored is no failure). Throws CredentialError.
  void remove();

 private:
  std::shared_ptr<SecretStore> store();

  std::mutex mutex_;
  std::shared_ptr<SecretStore> store_;
};

// The length of UTF-8 text in UTF-16 code units: characters outside the Basic
// Multilingual Plane count two.
std::size_t utf16Length(std::string_view utf8);

inline constexpr const char* kKeyHoldsNul =
    "The API key contains a NUL character and cannot be stored";

inline constexpr const char* kNoDefaultStore =
    "No default store has been set, so cannot search or create entries";

}  // namespace quorvo::platform
