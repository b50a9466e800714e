#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/access/session_provider.h"

namespace quorvo::sync {

// The account a pass runs for, taken once at its start: the user, the access
// token every request of the pass carries, and a check that this user is still
// the signed-in one (false after a sign-out or another account's sign-in).
struct PinnedSession {
  std::string userId;
  std::string accessToken;
  std::function<bool()> stillCurrent;
};

// Nothing when no one is signed in or the session holds no token.
std::optional<PinnedSession> pinSession(std::shared_ptr<llm::SessionProvider> provider);

}  // namespace quorvo::sync
