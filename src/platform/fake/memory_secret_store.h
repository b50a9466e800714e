#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/ports/secret_store.h"

namespace quorvo::platform::fake {

// Keeps secrets in memory; can be told to fail every call with a text.
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& user) override;
  void write(const std::string& service, const std::string& user,
             const std::string& secret) override;
  void remove(const std::string& service, const std::string& user) override;

  std::optional<std::string> failure;  // when set, every call throws it
  int writes = 0;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace quorvo::platform::fake
