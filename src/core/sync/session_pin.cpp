#include "core/sync/session_pin.h"

namespace quorvo::sync {

std::optional<PinnedSession> pinSession(std::shared_ptr<llm::SessionProvider> provider) {
  if (!provider || !provider->signedIn()) return std::nullopt;
  auto user = provider->userId();
  auto token = provider->accessToken();
  if (!user || user->empty() || !token || token->empty()) return std::nullopt;
  PinnedSession pinned{*user, *token, {}};
  pinned.stillCurrent = [provider, userId = *user]() {
    try {
      return provider->signedIn() && provider->userId() == userId;
    } catch (...) {
      return false;
    }
  };
  return pinned;
}

}  // namespace quorvo::sync
