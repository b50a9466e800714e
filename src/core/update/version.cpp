/*
 * Parses semantic-version strings strictly and orders them by semantic-version precedence;
 * isNewerSemVer joins the two and answers false whenever either side fails to parse, so a
 * malformed manifest version is never taken as newer. The helpers split on a separator and check
 * identifiers and numbers, refusing leading zeros.
 */
#include "core/update/version.h"

#include <algorithm>
#include <charconv>

namespace quorvo::update {

namespace {
bool isNumeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> readNumber(std::string_view s) {
  // "0" is read, "01" is not; from_chars fails past the uint64 range, so "18446744073709551616"
  // gives none.
  if (!isNumeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    // Empty pieces are kept: "1..2" gives "1", "", "2", and the callers then reject the empty
    // part; an empty text gives one empty part.
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}
}  // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
  // One "v" only: "vv1.0.0" fails.
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is checked and then dropped: "1.0.0+build.5" reads as 1.0.0.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!isIdentifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first dash splits; later dashes stay in the pre-release, as "1.0.0-rc-1" gives "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = readNumber(core[0]);
  auto minor = readNumber(core[1]);
  auto patch = readNumber(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemVer version{*major, *minor, *patch, {}};
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      // A numeric identifier with a leading zero is refused ("alpha.01"); "0a" is alphanumeric and
      // passes.
      if (!isIdentifier(part) || (isNumeric(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
      version.prerelease.emplace_back(part);
    }
  }
  return version;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release takes precedence over its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    if (x == y) continue;
    const bool xn = isNumeric(x);
    const bool yn = isNumeric(y);
    if (xn && yn) {
      // Without leading zeros, a longer digit string is the larger number, so "10" beats "9"
      // without converting or overflowing.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    // Numeric identifiers rank below alphanumeric ones ("1" below "alpha"); two alphanumeric ones
    // compare in ASCII order.
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // With an equal prefix the longer list wins: "alpha" ranks below "alpha.1".
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

bool isNewerSemVer(std::string_view candidate, std::string_view running) {
  auto a = parseSemVer(candidate);
  auto b = parseSemVer(running);
  return a && b && compareSemVer(*a, *b) > 0;
}

}  // namespace quorvo::update
