/*
 * Builds a random version-4 UUID string from 16 bytes drawn from a per-thread 64-bit Mersenne
 * Twister, seeded once per thread from std::random_device.
 */
#include "core/llm/call/uuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace quorvo::llm {

std::string randomUuidV4() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t value = engine();
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
  }
  // Sets the version nibble to 4 and the variant bits to 10. The text then has '4' at position 14
  // and one of 8, 9, a or b at position 19, which is what isDiagUuid checks.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace quorvo::llm
