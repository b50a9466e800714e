/*
 * Checks that DeferredSecretStore runs its connect function only on the first call that needs a
 * store. Callers that arrive during that connection share it, and afterwards read, write and
 * remove pass straight to the connected store. A failed connection is kept, so every later call
 * throws without connecting again.
 */
#include "platform/ports/deferred_secret_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fake/memory_secret_store.h"

namespace quorvo::platform {
namespace {

TEST(DeferredSecretStore, ConnectsOnceOnFirstUseAndThenPassesEveryCallOn) {
  auto backend = std::make_shared<fake::MemorySecretStore>();
  std::atomic<int> connections = 0;
  DeferredSecretStore store([&]() -> std::variant<std::shared_ptr<SecretStore>, std::string> {
    ++connections;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow bus
    return backend;
  });
  EXPECT_EQ(connections, 0) << "nothing is connected before the first call";

  // Callers that arrive while the first connects wait for it and use its store.
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    // Four threads write at once while the connector sleeps; the counts below show that all of
    // them waited for the single connection and that each write reached the backend.
    callers.emplace_back([&store, i] { store.write("quorvo", "user" + std::to_string(i), "s"); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(backend->writes, 4);

  EXPECT_EQ(store.read("quorvo", "user2"), "s");
  store.remove("quorvo", "user2");
  EXPECT_EQ(backend->read("quorvo", "user2"), std::nullopt);
  EXPECT_EQ(store.open(), std::nullopt);
  EXPECT_EQ(connections, 1);
}

TEST(DeferredSecretStore, AFailedConnectionFailsEveryCallWithoutTryingAgain) {
  struct Case {
    const char* failure;
    const char* expected;
  } cases[] = {
      {"", "Couldn't access platform storage: no bus"},
      {"No default store has been set", "No default store has been set"},
  };
  for (const auto& c : cases) {
    int connections = 0;
    // The second argument sets the text that calls throw after a failed connection. When it is
    // empty, the connector's own error text is thrown instead; open() reports the connector's text
    // in both rows.
    DeferredSecretStore store(
        [&]() -> std::variant<std::shared_ptr<SecretStore>, std::string> {
          ++connections;
          return std::string("Couldn't access platform storage: no bus");
        },
        c.failure);
    EXPECT_EQ(store.open(), "Couldn't access platform storage: no bus");
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        store.read("quorvo", "api-key");
        ADD_FAILURE() << "a read without a store succeeded";
      } catch (const CredentialError& e) {
        EXPECT_STREQ(e.what(), c.expected);
      }
      EXPECT_THROW(store.write("quorvo", "api-key", "k"), CredentialError);
      EXPECT_THROW(store.remove("quorvo", "api-key"), CredentialError);
    }
    EXPECT_EQ(connections, 1) << c.failure;
  }
}

}  // namespace
}  // namespace quorvo::platform
