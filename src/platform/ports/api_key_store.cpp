/*
 * Sends every read, save and remove of the API key through the installed SecretStore. Each call
 * logs only its outcome, and logs then rethrows any CredentialError.
 */
#include "platform/ports/api_key_store.h"

#include "core/logs/log.h"
#include "platform/ports/secret_wipe.h"

namespace quorvo::platform {

namespace {
constexpr const char* kTarget = "app_lib";
}

// Counts each lead byte once and a four-byte lead twice. For example, "é" (two bytes) is 1 unit,
// and a four-byte emoji is 2.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

void ApiKeyStore::install(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

// The pointer is copied under the lock, so the store's calls run without the mutex, and a later
// install cannot free a store in use.
std::shared_ptr<SecretStore> ApiKeyStore::store() {
  std::lock_guard lock(mutex_);
  if (!store_) throw CredentialError(kNoDefaultStore);
  return store_;
}

std::string ApiKeyStore::get() {
  logs::debug(kTarget, "[keyring] reading API key");
  auto entry = store();
  try {
    auto key = entry->read(kService, kUser);
    // A missing entry and an empty stored key both come back as "".
    if (!key) {
      logs::debug(kTarget, "[keyring] no API key found");
      return {};
    }
    logs::debug(kTarget, "[keyring] API key found");
    return std::move(*key);
  } catch (const CredentialError& e) {
    logs::error(kTarget, std::string("[keyring] failed to read API key: ") + e.what());
    throw;
  }
}

void ApiKeyStore::save(const std::string& key) {
  logs::info(kTarget, "[keyring] saving API key");
  auto entry = store();
  try {
    // The store keeps text: a key holding a NUL would be saved but never read back.
    if (key.find('\0') != std::string::npos) throw CredentialError(kKeyHoldsNul);
    if (utf16Length(key) > kMaxUtf16Units) {
      throw CredentialError(
          "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
    }
    entry->write(kService, kUser, key);
  } catch (const CredentialError& e) {
    logs::error(kTarget, std::string("[keyring] failed to save API key: ") + e.what());
    throw;
  }
}

bool ApiKeyStore::hasKey() {
  std::string key = get();
  const bool stored = !key.empty();
  // The read copy is passed to wipe before returning, so only the boolean leaves this call.
  wipe(key);
  return stored;
}

void ApiKeyStore::remove() {
  logs::info(kTarget, "[keyring] removing API key");
  auto entry = store();
  try {
    entry->remove(kService, kUser);
  } catch (const CredentialError& e) {
    logs::error(kTarget, std::string("[keyring] failed to remove API key: ") + e.what());
    throw;
  }
}

}  // namespace quorvo::platform
