#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/data/boundary.h"
#include "core/data/profile_store.h"

namespace quorvo::chat {

// The chat state a request was made for. An answer is shown only while its origin
// is current, and saved only while it is savable, so nothing begun for one profile,
// account or thread lands in another.
struct ChatOrigin {
  std::int64_t profileId = 0;
  data::LlmProfile profile;  // a copy, as it was when the request began
  std::optional<std::string> accountId;
  std::int64_t accountEpoch = 0;
  std::int64_t generation = 0;
};

nlohmann::json toJson(const ChatOrigin& origin);
// Nothing when `value` is not an origin (missing or ill-typed members).
std::optional<ChatOrigin> chatOriginFrom(const nlohmann::json& value);
// The origin's account as the data layer's write token.
data::BoundaryToken writeToken(const ChatOrigin& origin);

}  // namespace quorvo::chat
