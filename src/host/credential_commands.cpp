#include "host/credential_commands.h"

#include "core/logs/log.h"
#include "platform/linux/libsecret_store.h"
#include "platform/ports/api_key_store.h"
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

void installCredentialStore(Host& host) {
  auto opened = platform::LibsecretStore::open();
  if (auto* error = std::get_if<std::string>(&opened)) {
    logs::error("app_lib", "[keyring] failed to init Windows credential store: " + *error);
    return;
  }
  host.apiKeys->install(std::get<0>(std::move(opened)));
}

std::function<std::string()> apiKeyReader(const Host& host) {
  return [keys = host.apiKeys] { return keys->get(); };
}

}  // namespace quorvo::host
