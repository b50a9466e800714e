#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/x11_clipboard.h"

namespace quorvo::platform {

// Starts the keeper `program` for the display `displayName` on its own (a session of
// its own, no descriptor of the program's but the pipes), hands it `content` (the
// wire format of encodeKeptContents) and waits, a bounded time, until it owns the
// clipboard. False when it did not.
bool startKeeper(const std::string& program, const std::string& displayName,
                 const std::string& content);

}  // namespace quorvo::platform
