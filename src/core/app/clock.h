#pragma once

#include <chrono>
#include <functional>

namespace quorvo {

// Wall-clock time as the rules see it; tests replace it with a fake.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline WallClock systemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace quorvo
