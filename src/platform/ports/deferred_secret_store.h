#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/ports/secret_store.h"

namespace quorvo::platform {

// A credential store that connects on first use. Connecting to the desktop's
// store takes D-Bus round trips; made here, they happen on the worker that makes
// the first call instead of on the way to the first window. A failed connection
// is not tried again: every call then fails with `failure` (or, when that is
// empty, with the connection's own error text).
class DeferredSecretStore : public SecretStore {
 public:
  using Opener = std::function<std::variant<std::shared_ptr<SecretStore>, std::string>()>;

  explicit DeferredSecretStore(Opener opener, std::string failure = {});

  // Connects unless that was tried already; answers the connection's error, if
  // any. Blocking, like every call of a store.
  std::optional<std::string> open();

  std::optional<std::string> read(const std::string& service, const std::string& user) override;
  void write(const std::string& service, const std::string& user,
             const std::string& secret) override;
  void remove(const std::string& service, const std::string& user) override;

 private:
  std::shared_ptr<SecretStore> connected();

  Opener opener_;
  std::string failure_;
  std::once_flag once_;
  std::shared_ptr<SecretStore> store_;
  std::optional<std::string> error_;
};

}  // namespace quorvo::platform
