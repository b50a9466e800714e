#pragma once

#include <cstdlib>
#include <string>

namespace quorvo {

// A service address compiled in, unless the environment variable `name` gives
// another (tests point services at loopback); a trailing "/" is dropped so paths
// can be appended.
inline std::string serviceAddressFromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr && *value != '\0' ? value : fallback;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace quorvo
