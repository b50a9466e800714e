#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo {

// Every value the program keeps or receives has a shallow, known shape; nothing
// legitimate nests deeper than this. Deeper input is refused while it is read, so
// no later step (printing, logging, writing, freeing) recurses on its depth.
inline constexpr int kMaxJsonDepth = 16;

// Reads JSON text from a file or a socket. Answers a discarded value (see
// `is_discarded()`) when the text is not JSON or any value nests deeper than
// `maxDepth` (a scalar has depth 0, `[1]` depth 1).
nlohmann::json parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// Reads a JSON object whose members are read one by one: a member nested deeper
// than `maxDepth` (counted from the member's own value) is left out and its key
// added to `dropped`, the others are kept. Answers a discarded value when the text
// is not JSON or not an object.
nlohmann::json parseObjectDroppingDeepMembers(std::string_view text, int maxDepth,
                                              std::vector<std::string>& dropped);

}  // namespace quorvo
