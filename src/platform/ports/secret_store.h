#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace quorvo::platform {

// A failure of the credential store; what() is the text the caller shows.
class CredentialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The desktop's credential store: one secret text per (service, user).
// Calls may block (they talk to another process); never call them on the main thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored text, or nothing when no entry exists. Throws CredentialError.
  virtual std::optional<std::string> read(const std::string& service, const std::string& user) = 0;
  // Creates the entry or replaces its secret. Throws CredentialError.
  virtual void write(const std::string& service, const std::string& user,
                     const std::string& secret) = 0;
  // Deletes the entry; no entry is no failure. Throws CredentialError.
  virtual void remove(const std::string& service, const std::string& user) = 0;
};

}  // namespace quorvo::platform
