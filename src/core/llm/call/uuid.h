#pragma once

#include <string>

namespace quorvo::llm {

// A random UUID of version 4, lower case.
std::string randomUuidV4();

}  // namespace quorvo::llm
