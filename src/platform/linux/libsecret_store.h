#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/ports/secret_store.h"

typedef struct _SecretService SecretService;

namespace quorvo::platform {

// The Secret Service (gnome-keyring, KWallet, …) over libsecret. Items carry the
// attributes "service" and "username" and live in the default collection.
class LibsecretStore : public SecretStore {
 public:
  // Connects to the Secret Service and opens a session with it. Blocks on D-Bus;
  // answers the failure's display text when there is no service.
  static std::variant<std::shared_ptr<LibsecretStore>, std::string> open();
  // Sets up libsecret's object classes (and the D-Bus ones beneath them) on the
  // calling thread. Called before any other thread starts: a class set up on a
  // worker while the main thread registers a type it needs deadlocks GLib 2.74's
  // type system, which froze the program at start now and then.
  static void prepareTypes();
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  std::optional<std::string> read(const std::string& service, const std::string& user) override;
  void write(const std::string& service, const std::string& user,
             const std::string& secret) override;
  void remove(const std::string& service, const std::string& user) override;

 private:
  explicit LibsecretStore(SecretService* service) : service_(service) {}
  SecretService* service_;
};

}  // namespace quorvo::platform
