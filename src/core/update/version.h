#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvo::update {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release identifiers;
// build metadata is read and ignored, as precedence ignores it.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
};

// Strict reading (one leading "v" allowed); none for anything else.
std::optional<SemVer> parseSemVer(std::string_view text);

// Semantic-version precedence: negative, zero or positive.
int compareSemVer(const SemVer& a, const SemVer& b);

// True only when both texts are versions and `candidate` takes precedence over `running`.
bool isNewerSemVer(std::string_view candidate, std::string_view running);

}  // namespace quorvo::update
