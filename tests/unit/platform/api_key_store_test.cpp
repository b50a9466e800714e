/*
 * Checks ApiKeyStore against an in-memory secret store and a log capture. The key reads back
 * exactly as it was written. A key that is too long or holds a NUL is refused before any write.
 * The key never appears in a log line, and store failures reach the caller as CredentialError and
 * the log at Error level. The fixture installs the log capture before handing the backend to the
 * store, and clears the sink afterwards, so each test sees only its own records.
 */
#include <gtest/gtest.h>

#include "platform/fake/memory_secret_store.h"
#include "platform/ports/api_key_store.h"
#include "unit/tray/log_capture.h"

namespace quorvo::platform {
namespace {

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  // Each row pairs UTF-8 bytes with the UTF-16 units they need: a sequence of up to three bytes
  // gives one unit, and a four-byte sequence gives a surrogate pair, so the last row is 1 + 2 + 1
  // = 4.
  struct Case {
    const char* text;
    std::size_t units;
  } cases[] = {{"", 0},
               {"abc", 3},
               {"\xC3\xA9", 1},
               {"\xE2\x80\xA6", 1},
               {"\xF0\x9F\x94\x91", 2},
               {"a\xF0\x9F\x94\x91z", 4}};
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

class ApiKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = testing::LogCapture::install();
    keys_.install(backend_);
  }
  void TearDown() override { logs::installSink(nullptr); }

  // True when any captured message contains needle as a substring, so a key that leaks inside a
  // longer line is still caught.
  bool logged(const std::string& needle) {
    for (const auto& r : logs_->records()) {
      if (r.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // Held as a shared pointer so the tests can still read its writes counter and set its failure
  // text after installing it.
  std::shared_ptr<fake::MemorySecretStore> backend_ = std::make_shared<fake::MemorySecretStore>();
  ApiKeyStore keys_;
  std::shared_ptr<testing::LogCapture> logs_;
};

TEST_F(ApiKeyStoreTest, ReadsNothingAsEmptyWithDebugLinesOnly) {
  EXPECT_EQ(keys_.get(), "");
  for (const auto& r : logs_->records()) {
    EXPECT_EQ(r.level, logs::Level::Debug) << r.message;
    EXPECT_EQ(r.target, "app_lib");
  }
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[keyring] reading API key"));
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[keyring] no API key found"));
}

TEST_F(ApiKeyStoreTest, TheKeyNeverReachesTheLog) {
  keys_.save("sk-secret-value");
  EXPECT_EQ(keys_.get(), "sk-secret-value");
  EXPECT_TRUE(logs_->has(logs::Level::Info, "[keyring] saving API key"));
  EXPECT_TRUE(logs_->has(logs::Level::Debug, "[keyring] API key found"));
  EXPECT_FALSE(logged("sk-secret-value"));
}

TEST_F(ApiKeyStoreTest, TooLongIsRefusedBeforeTheStoreIsTouched) {
  keys_.save(std::string(1280, 'k'));
  // The snapshot is taken after the accepted 1280-unit save, so the check below shows that the
  // refused 1281-unit save added no write.
  const int writes = backend_->writes;
  try {
    keys_.save(std::string(1281, 'k'));
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_STREQ(e.what(),
                 "Value of 'password encoded as UTF-16' is longer than the platform limit of "
                 "2560 chars");
  }
  EXPECT_EQ(backend_->writes, writes);
  EXPECT_EQ(keys_.get(), std::string(1280, 'k'));
  EXPECT_TRUE(logs_->has(logs::Level::Error,
                         "[keyring] failed to save API key: Value of 'password encoded as UTF-16' "
                         "is longer than the platform limit of 2560 chars"));
}

TEST_F(ApiKeyStoreTest, AKeyHoldingANulIsRefusedAndTheOldKeyStays) {
  keys_.save("sk-old");
  const int writes = backend_->writes;
  // The explicit length keeps the embedded NUL in the first key; a NUL inside a key and a key made
  // only of a NUL must both be refused.
  for (const std::string& key : {std::string("sk-\0tail", 8), std::string(1, '\0')}) {
    try {
      keys_.save(key);
      FAIL() << "saved a key holding a NUL";
    } catch (const CredentialError& e) {
      EXPECT_STREQ(e.what(), "The API key contains a NUL character and cannot be stored");
    }
  }
  EXPECT_EQ(backend_->writes, writes);
  EXPECT_EQ(keys_.get(), "sk-old");
  EXPECT_TRUE(logs_->has(logs::Level::Error,
                         "[keyring] failed to save API key: The API key contains a NUL character "
                         "and cannot be stored"));
}

TEST_F(ApiKeyStoreTest, StoreFailuresAreLoggedAndAnswered) {
  backend_->failure = "Couldn't access platform storage: locked";
  EXPECT_THROW(keys_.get(), CredentialError);
  EXPECT_THROW(keys_.save("k"), CredentialError);
  EXPECT_TRUE(
      logs_->has(logs::Level::Error,
                 "[keyring] failed to read API key: Couldn't access platform storage: locked"));
  EXPECT_TRUE(
      logs_->has(logs::Level::Error,
                 "[keyring] failed to save API key: Couldn't access platform storage: locked"));
}

// This test has no fixture, so no backend is ever installed, and the test installs and clears its
// own log sink.
TEST(ApiKeyStoreWithoutStore, AnswersTheNoStoreTextAndLogsNothingOfItsOwn) {
  auto logs = testing::LogCapture::install();
  ApiKeyStore keys;
  try {
    keys.save("k");
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_STREQ(e.what(), "No default store has been set, so cannot search or create entries");
  }
  EXPECT_THROW(keys.get(), CredentialError);
  for (const auto& r : logs->records()) EXPECT_NE(r.level, logs::Level::Error) << r.message;
  logs::installSink(nullptr);
}

}  // namespace
}  // namespace quorvo::platform
