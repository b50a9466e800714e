#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "platform/ports/deferred_secret_store.h"

namespace quorvo::host {

// `save_api_key`, `api_key_status` and `api_key_remove`; they run on the
// workers, as the credential store may block on D-Bus. No command reads the key.
void installCredentialCommands(Host& host);

// The Secret Service as a credential store that connects on first use; once the
// connection has failed, every call fails with `failure` (the connection's own
// error text when empty).
std::shared_ptr<platform::DeferredSecretStore> secretServiceStore(std::string failure = {});

// Installs the Secret Service as the process's credential store and connects it
// on a worker. On failure the start goes on and the key commands answer the
// no-store text.
void installCredentialStore(Host& host);

// Reads the saved key for other subsystems: "" when none is saved; throws a
// std::runtime_error carrying the store's error text. Blocking: call on a worker.
std::function<std::string()> apiKeyReader(const Host& host);

}  // namespace quorvo::host
