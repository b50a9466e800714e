#pragma once

#include <string>
#include <string_view>

namespace quorvo::data {

// A random (version 4) UUID in lower-case 8-4-4-4-12 form.
std::string newUuid();

// True for 8-4-4-4-12 hexadecimal digits, in either case.
bool isUuid(std::string_view text);

}  // namespace quorvo::data
