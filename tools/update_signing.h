/*
 * Makes Ed25519 key pairs and detached signatures in minisign's text layout with libsodium.
 * generateKeyPair adds a random eight-byte key id to a libsodium key pair. publicKeyText and
 * secretKeyText write a key as an untrusted comment line plus one base64 line of "Ed", the id and
 * the key bytes, and readSecretKeyText parses the secret form back. signatureText signs the
 * content or its BLAKE2b hash, then signs that signature joined with the trusted comment that
 * trustedComment builds, which binds the comment to the signature. generateKeyPair and
 * signatureText call ready themselves before they use libsodium's random or signing calls.
 */
#pragma once

// Minisign-format keys and signatures made with libsodium: the release tool and
// the tests share this, the program itself only verifies.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvo::signing {

// keyId is random and not derived from the public key; it travels in the key and signature texts
// so that a signature can be matched to its key.
struct KeyPair {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// sodium_init answers 0 when it starts and 1 when it has already started, so only a negative
// result is a failure, and calling ready again does no harm.
inline void ready() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

inline std::string base64(const unsigned char* data, std::size_t size) {
  // The encoded length includes the terminating zero that bin2base64 writes. For example, the
  // 42-byte public key record gives 56 characters plus that zero, 57 in all.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string base64(std::string_view text) {
  return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline std::string fromBase64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so a buffer of text.size() bytes is enough;
  // it is cut to the decoded length afterwards.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // Line breaks are skipped as ignored characters. With a null end pointer, any character that
  // cannot be decoded makes the whole call fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

inline KeyPair generateKeyPair() {
  ready();
  KeyPair pair;
  randombytes_buf(pair.keyId.data(), pair.keyId.size());
  crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

// The key id as minisign prints it: the eight bytes as one little-endian number in hex.
inline std::string keyIdHex(const std::array<unsigned char, 8>& id) {
  std::string out;
  char digit[3];
  // Walks from the last byte to the first, so byte 7 is printed first. Id bytes 01 followed by
  // seven zero bytes give "0000000000000001".
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digit, sizeof digit, "%02X", id[i]);
    out += digit;
  }
  return out;
}

// The two-line public key text.
inline std::string publicKeyText(const KeyPair& pair) {
  std::string raw = "Ed";
  // The record is "Ed", the 8-byte id and the 32-byte public key: 42 bytes, encoded as 56 base64
  // characters.
  raw.append(reinterpret_cast<const char*>(pair.keyId.data()), pair.keyId.size());
  raw.append(reinterpret_cast<const char*>(pair.publicKey.data()), pair.publicKey.size());
  return "untrusted comment: minisign public key " + keyIdHex(pair.keyId) + "\n" + base64(raw) +
         "\n";
}

// Our own secret key text (not minisign's encrypted form): key id and secret key.
inline std::string secretKeyText(const KeyPair& pair) {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(pair.keyId.data()), pair.keyId.size());
  raw.append(reinterpret_cast<const char*>(pair.secretKey.data()), pair.secretKey.size());
  // The record is "Ed", 8 id bytes, the 64-byte libsodium secret key and then the 32-byte public
  // key: 106 bytes, in the order that readSecretKeyText expects.
  raw.append(reinterpret_cast<const char*>(pair.publicKey.data()), pair.publicKey.size());
  return "untrusted comment: quorvo update secret key " + keyIdHex(pair.keyId) + "\n" +
         base64(raw) + "\n";
}

inline KeyPair readSecretKeyText(const std::string& text) {
  auto newline = text.find('\n');
  if (newline == std::string::npos) throw std::runtime_error("not a secret key file");
  // Only the second line is decoded. When there is no final newline, npos takes the rest of the
  // text.
  auto end = text.find('\n', newline + 1);
  std::string raw = fromBase64(
      text.substr(newline + 1, end == std::string::npos ? std::string::npos : end - newline - 1));
  KeyPair pair;
  // Requires exactly 2 + 8 + 64 + 32 = 106 bytes and the "Ed" prefix before copying, so the copy_n
  // reads below stay inside raw.
  if (raw.size() != 2 + 8 + pair.secretKey.size() + pair.publicKey.size() || raw[0] != 'E' ||
      raw[1] != 'd') {
    throw std::runtime_error("not a secret key file");
  }
  std::copy_n(raw.begin() + 2, 8, pair.keyId.begin());
  std::copy_n(raw.begin() + 10, pair.secretKey.size(), pair.secretKey.begin());
  std::copy_n(raw.begin() + 10 + static_cast<std::ptrdiff_t>(pair.secretKey.size()),
              pair.publicKey.size(), pair.publicKey.begin());
  return pair;
}

// The four-line signature text over `content`. `prehashed` signs its BLAKE2b-512
// hash ("ED"); otherwise the content itself (the legacy "Ed").
inline std::string signatureText(const KeyPair& pair, std::string_view content,
                                 const std::string& trustedComment, bool prehashed = true) {
  ready();
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  if (prehashed) {
    // BYTES_MAX is 64 bytes, which makes this the BLAKE2b-512 hash that the "ED" form signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), pair.secretKey.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         pair.secretKey.data());
  }
  // The two-byte tag tells a verifier which message was signed: the hash ("ED") or the raw content
  // ("Ed").
  std::string raw = prehashed ? "ED" : "Ed";
  raw.append(reinterpret_cast<const char*>(pair.keyId.data()), pair.keyId.size());
  raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());

  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // that comment is only valid with this signature.
  std::string global(reinterpret_cast<const char*>(sig.data()), sig.size());
  global += trustedComment;
  std::array<unsigned char, crypto_sign_BYTES> globalSig{};
  crypto_sign_detached(globalSig.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       pair.secretKey.data());
  // The four lines are the untrusted comment, base64 of tag, key id and signature, the trusted
  // comment, and base64 of the global signature.
  return "untrusted comment: signature from quorvo sign-update secret key\n" + base64(raw) +
         "\ntrusted comment: " + trustedComment + "\n" +
         base64(globalSig.data(), globalSig.size()) + "\n";
}

inline std::string trustedComment(long long timestamp, const std::string& file,
                                  const std::string& version) {
  // Builds tab-separated key:value fields. For example, timestamp 5, file "a.tar" and version
  // "1.2" give "timestamp:5\tfile:a.tar\tversion:1.2".
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + file + "\tversion:" + version;
}

}  // namespace quorvo::signing
