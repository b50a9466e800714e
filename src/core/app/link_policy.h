#pragma once

#include <string_view>

namespace quorvo {

// Only these schemes may leave the program for the system's opener; a file: or
// any other link is never handed out.
bool isExternallyOpenable(std::string_view uri);

// The scheme of `uri` in lower case with its colon ("https:"), or empty.
std::string_view uriScheme(std::string_view uri);

}  // namespace quorvo
