#pragma once

#include <string>

namespace quorvo::platform {

// Overwrites the text's bytes with zeros (in a way the compiler keeps), then empties it.
void wipe(std::string& secret);

}  // namespace quorvo::platform
