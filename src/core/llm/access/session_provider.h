#pragma once

#include <optional>
#include <string>

namespace quorvo::llm {

// What the model layer needs of the backend session: whether someone is signed
// in and who, and the current session's access token. The account subsystem
// provides the real one; until then the program is signed out.
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  virtual bool signedIn() = 0;
  virtual std::optional<std::string> userId() = 0;
  // The access token of the current session, nothing when the session holds
  // none. Throws when the session cannot be read.
  virtual std::optional<std::string> accessToken() = 0;
};

class SignedOutSession : public SessionProvider {
 public:
  bool signedIn() override { return false; }
  std::optional<std::string> userId() override { return std::nullopt; }
  std::optional<std::string> accessToken() override { return std::nullopt; }
};

}  // namespace quorvo::llm
