// The API key in a real Secret Service. Run through run-in-session.sh, which gives
// each run a private D-Bus session; run directly, these tests skip so that they can
// never touch the user's own keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/libsecret_store.h"
#include "platform/ports/api_key_store.h"

namespace quorvo::platform {
namespace {

bool inSession(const char* mode) {
  const char* session = std::getenv("QUORVO_KEYRING_SESSION");
  return session && std::string(session) == mode;
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kTooLong =
    "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";

class WithSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inSession("keyring")) GTEST_SKIP() << "needs run-in-session.sh keyring";
    auto opened = LibsecretStore::open();
    ASSERT_TRUE((std::holds_alternative<std::shared_ptr<LibsecretStore>>(opened)))
        << std::get<std::string>(opened);
    backend_ = std::get<0>(opened);
    keys_.install(backend_);
  }
  std::shared_ptr<LibsecretStore> backend_;
  ApiKeyStore keys_;
};

TEST_F(WithSecretService, SaveReadReplace) {
  EXPECT_EQ(keys_.get(), "");
  keys_.save("sk-or-v1-first");
  EXPECT_EQ(keys_.get(), "sk-or-v1-first");
  keys_.save("  sk-or-v1-second ");  // kept exactly, blanks too
  EXPECT_EQ(keys_.get(), "  sk-or-v1-second ");
  EXPECT_EQ(backend_->read("quorvo", "api-key"), "  sk-or-v1-second ");
  keys_.save("");
  EXPECT_EQ(keys_.get(), "");
}

TEST_F(WithSecretService, StatusTellsOnlyWhetherAKeyIsStoredAndRemoveDeletesIt) {
  EXPECT_FALSE(keys_.hasKey());
  keys_.remove();  // nothing stored: no failure
  keys_.save("sk-or-v1-status");
  EXPECT_TRUE(keys_.hasKey());
  keys_.remove();
  EXPECT_FALSE(keys_.hasKey());
  EXPECT_EQ(backend_->read("quorvo", "api-key"), std::nullopt) << "the entry itself is gone";
}

TEST_F(WithSecretService, TheLimitCountsUtf16Units) {
  const std::string longest = repeat("k", 1280);
  keys_.save(longest);
  EXPECT_EQ(keys_.get(), longest);

  try {
    keys_.save(repeat("k", 1281));
    FAIL() << "1,281 units were accepted";
  } catch (const CredentialError& e) {
    EXPECT_EQ(e.what(), kTooLong);
  }
  EXPECT_EQ(keys_.get(), longest);  // nothing was written

  // U+1F511 is one character but a surrogate pair: two units each.
  const std::string pairs = repeat("\xF0\x9F\x94\x91", 640);
  keys_.save(pairs);
  EXPECT_EQ(keys_.get(), pairs);
  EXPECT_THROW(keys_.save(pairs + "k"), CredentialError);
  EXPECT_EQ(keys_.get(), pairs);
}

TEST(WithoutSecretService, OpeningFailsWithTheStoreText) {
  if (!inSession("bare")) GTEST_SKIP() << "needs run-in-session.sh bare";
  auto opened = LibsecretStore::open();
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  const auto& text = std::get<std::string>(opened);
  EXPECT_EQ(text.rfind("Couldn't access platform storage: ", 0), 0u) << text;
  EXPECT_NE(text.find("org.freedesktop.secrets"), std::string::npos) << text;

  // The start goes on without a store; both calls answer the no-store text.
  ApiKeyStore keys;
  try {
    keys.get();
    FAIL() << "read without a store";
  } catch (const CredentialError& e) {
    EXPECT_STREQ(e.what(), kNoDefaultStore);
  }
  EXPECT_THROW(keys.save("sk"), CredentialError);
}

}  // namespace
}  // namespace quorvo::platform
