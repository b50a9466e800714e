/*
 * Makes the PKCE verifier and its S256 challenge with libsodium, which is started on each call
 * before use.
 */
#include "core/account/pkce.h"

#include <array>
#include <stdexcept>

#include <sodium.h>

namespace quorvo::account {

namespace {

// sodium_init returns 1 when it has already run, so only a negative result counts as a failure.
void ensureSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string base64Url(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts the terminating NUL; trimming at the first NUL leaves 43 characters
  // for 32 bytes.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

std::string makeCodeVerifier() {
  ensureSodium();
  std::array<unsigned char, 32> random{};
  randombytes_buf(random.data(), random.size());
  return base64Url(random.data(), random.size());
}

std::string codeChallengeS256(const std::string& verifier) {
  ensureSodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64Url(digest.data(), digest.size());
}

}  // namespace quorvo::account
