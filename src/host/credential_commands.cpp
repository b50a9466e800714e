#include "host/credential_commands.h"

#include "core/logs/log.h"
#include "platform/linux/libsecret_store.h"
#include "platform/ports/api_key_store.h"
#include "platform/ports/deferred_secret_store.h"
#include "platform/ports/secret_wipe.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

void installCredentialCommands(Host& host) {
  host.apiKeys = std::make_shared<platform::ApiKeyStore>();
  auto keys = host.apiKeys;

  // The key itself reaches no window: the core reads it where it calls the model
  // (`apiKeyReader`); Settings only learns whether one is stored, and may replace
  // or remove it.
  host.commands.add(CommandSpec{
      "api_key_status", {}, [&host, keys](const json&, const auto&, commands::Reply reply) {
        host.workers->post([keys, reply] {
          try {
            reply(CommandResult::success(json{{"stored", keys->hasKey()}}));
          } catch (const platform::CredentialError& e) {
            reply(CommandResult::failure(e.what()));
          }
        });
      }});
  host.commands.add(CommandSpec{
      "api_key_remove", {}, [&host, keys](const json&, const auto&, commands::Reply reply) {
        host.workers->post([keys, reply] {
          try {
            keys->remove();
            reply(CommandResult::success());
          } catch (const platform::CredentialError& e) {
            reply(CommandResult::failure(e.what()));
          }
        });
      }});

  host.commands.add(CommandSpec{"save_api_key",
                                {{"key", args::text()}},
                                [&host, keys](const json& a, const auto&, commands::Reply reply) {
                                  // The checked arguments are the table's own object, not a
                                  // constant: their copy of the key is wiped here, and ours
                                  // after the save.
                                  auto& held = const_cast<json&>(a)["key"].get_ref<std::string&>();
                                  auto key = std::make_shared<std::string>(held);
                                  platform::wipe(held);
                                  host.workers->post([keys, key, reply] {
                                    try {
                                      keys->save(*key);
                                      reply(CommandResult::success());
                                    } catch (const platform::CredentialError& e) {
                                      reply(CommandResult::failure(e.what()));
                                    }
                                    platform::wipe(*key);
                                  });
                                }});
}

std::shared_ptr<platform::DeferredSecretStore> secretServiceStore(std::string failure) {
  return std::make_shared<platform::DeferredSecretStore>(
      []() -> std::variant<std::shared_ptr<platform::SecretStore>, std::string> {
        auto opened = platform::LibsecretStore::open();
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        return std::shared_ptr<platform::SecretStore>(std::get<0>(std::move(opened)));
      },
      std::move(failure));
}

void installCredentialStore(Host& host) {
  auto store = secretServiceStore(platform::kNoDefaultStore);
  host.apiKeys->install(store);
  // A worker connects while the windows load; a key command that comes sooner
  // waits for it. Without a Secret Service the key commands answer the no-store text.
  host.workers->post([store] {
    if (auto error = store->open()) {
      logs::error("app_lib", "[keyring] failed to init Windows credential store: " + *error);
    }
  });
}

std::function<std::string()> apiKeyReader(const Host& host) {
  return [keys = host.apiKeys] { return keys->get(); };
}

}  // namespace quorvo::host
