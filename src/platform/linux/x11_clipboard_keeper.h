#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/x11_clipboard.h"

namespace quorvo::platform {

// Starts the keeper `program` for the display `displayName` on its own (a session of
// its own, no descriptor of the program's but its input and output), hands it `kept`
// (readKeptContents reads it) and waits until it owns the clipboard, for as long as it
// makes progress: a keeper that neither takes in its content nor tells that it is at work
// for a couple of seconds is given up, and so is one that has not answered by `deadline`
// (the end of the whole hand-over). `bytes[k]` are the bytes of target k, where the
// program holds them (null for a name made from the text): they go over without a copy.
// False when it did not own the clipboard.
bool startKeeper(const std::string& program, const std::string& displayName,
                 const KeptClipboard& kept,
                 const std::vector<std::shared_ptr<const std::string>>& bytes,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace quorvo::platform
