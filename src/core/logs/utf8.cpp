/*
 * Turns arbitrary bytes into well-formed UTF-8 in one pass. sequenceLength accepts a complete
 * well-formed sequence, which is copied unchanged. Otherwise one U+FFFD is written and
 * invalidPrefixLength skips the longest prefix that could still have begun a valid sequence. As a
 * result, a truncated character costs one replacement instead of one per byte.
 */
#include "core/logs/utf8.h"

#include <cstdint>

namespace quorvo {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 (per Unicode table 3-7).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  // ASCII bytes are always a whole character.
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 could only encode overlong forms of ASCII, so two-byte sequences start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // After E0 the second byte must be at least A0, which excludes overlong forms. After ED it
    // must be at most 9F, which excludes the surrogates U+D800–U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // After F0 the floor of 90 excludes overlong forms. After F4 the ceiling of 8F stops at
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid here, and the prefix rule below decides
  // how much it consumes.
  if (i + len > s.size()) return 0;
  const std::uint8_t b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// How many bytes a lossy decoder consumes for one replacement character: the
// longest prefix of a would-be sequence that was still valid.
std::size_t invalidPrefixLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t expected = (b0 >= 0xC2 && b0 <= 0xDF)   ? 2
                         : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                         : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                                      : 1;
  std::size_t n = 1;
  while (n < expected && i + n < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i + n]);
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    // Example: in E2 82 41, the bytes E2 82 are a valid prefix and 41 stops it, so n = 2 and one
    // U+FFFD replaces them; 41 is then copied as "A". In F0 80, the byte 80 is below 90, so n = 1.
    if (b < lo || b > hi) break;
    ++n;
  }
  // The result is always at least 1, so the loop in toValidUtf8 always advances.
  return n;
}
}  // namespace

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (std::size_t len = sequenceLength(bytes, i)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += invalidPrefixLength(bytes, i);
    }
  }
  return out;
}

}  // namespace quorvo
