#pragma once

#include <string>
#include <string_view>

namespace quorvo {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as a lossy decoder does,
// so that one torn byte never makes a whole text unreadable.
std::string toValidUtf8(std::string_view bytes);

}  // namespace quorvo
