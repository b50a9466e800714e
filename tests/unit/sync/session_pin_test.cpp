#include <gtest/gtest.h>

#include "core/sync/session_pin.h"

namespace quorvo::sync {
namespace {

class SwitchableSession : public llm::SessionProvider {
 public:
  bool signedIn() override { return user.has_value(); }
  std::optional<std::string> userId() override { return user; }
  std::optional<std::string> accessToken() override {
    if (user) return token;
    return std::nullopt;
  }
  std::optional<std::string> user = "u1";
  std::string token = "t1";
};

TEST(SessionPin, HoldsWhileTheSameUserStaysSignedIn) {
  auto session = std::make_shared<SwitchableSession>();
  auto pinned = pinSession(session);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->userId, "u1");
  EXPECT_EQ(pinned->accessToken, "t1");
  session->token = "t2";  // a refresh keeps the account
  EXPECT_TRUE(pinned->stillCurrent());
  session->user = "u2";  // another sign-in
  EXPECT_FALSE(pinned->stillCurrent());
  session->user.reset();  // sign-out
  EXPECT_FALSE(pinned->stillCurrent());
  EXPECT_FALSE(pinSession(session));
  session->user = "u1";
  session->token = "";
  EXPECT_FALSE(pinSession(session));
  EXPECT_FALSE(pinSession(std::make_shared<llm::SignedOutSession>()));
}

}  // namespace
}  // namespace quorvo::sync
