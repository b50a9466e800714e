#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvo::update {

// A minisign public key: the two-line key text, given base64-encoded.
struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature: the four-line signature text, given base64-encoded.
// "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" the file itself.
struct PackageSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};
};

std::variant<PublicKey, std::string> readPublicKey(std::string_view base64Text);
std::variant<PackageSignature, std::string> readSignature(std::string_view base64Text);

// The value of the trusted comment's tab-separated "version:" field, if any.
std::optional<std::string> signedVersion(const std::string& trustedComment);

// Checks `file` against the signature made by `key`, and that the signed version is
// the one the manifest offers and newer than the running one, so that an older
// signed package cannot be replayed under a newer manifest. None when all holds;
// otherwise the failure's text.
std::optional<std::string> verifyPackage(const std::filesystem::path& file,
                                         std::string_view publicKeyBase64,
                                         std::string_view signatureBase64,
                                         const std::string& offeredVersion,
                                         const std::string& runningVersion);

}  // namespace quorvo::update
