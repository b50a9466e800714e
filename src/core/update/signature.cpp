/*
 * Checks a downloaded update package against a signing key and a signature, each given as base64
 * of a multi-line text. readPublicKey and readSignature decode the outer base64, split the lines
 * and decode the inner binary rows. verifyPackage then requires matching key ids, a valid
 * signature over the file and a valid global signature over the signature and trusted comment. It
 * also requires a signed version equal to the offered one and newer than the running one. Each
 * failure comes back as text, and success as no value.
 */
#include "core/update/signature.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/update/version.h"

namespace quorvo::update {

namespace {
// Two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 public key.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// Two algorithm bytes, an 8-byte key id and a 64-byte Ed25519 signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodiumReady() {
  // sodium_init runs once per process; the static keeps its result for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
  // Decoded bytes never outnumber the base64 characters, so the text's length is room enough; the
  // buffer is cut to the decoded length afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  // Blanks, tabs and line ends inside the text are skipped, so wrapped base64 still decodes.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A trailing newline adds no empty last line, and a carriage return before a newline is dropped:
  // "a\r\nb\n" gives "a" and "b".
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> decodedText(std::string_view base64Text) {
  auto bytes = fromBase64(base64Text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Ed25519 over the file's BLAKE2b-512 hash, or over its whole content (legacy).
bool verifyFileSignature(const std::filesystem::path& file, const PackageSignature& sig,
                         const PublicKey& key, std::string& failure) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) {
    failure = "cannot read the update package: " + std::string(std::strerror(errno));
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  // Prehashed ("ED") signatures cover the 64-byte BLAKE2b hash, computed here in 64 KiB pieces
  // without holding the whole file.
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
      crypto_generichash_update(&state, buffer.data(), n);
    }
    if (std::ferror(in.get())) {
      failure = "cannot read the update package";
      return false;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    // A signature that does not verify leaves failure empty, so the caller supplies its own text.
    return crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                       key.key.data()) == 0;
  }
  // The legacy form signs the raw bytes, so the whole file is read into memory first.
  std::vector<unsigned char> whole;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    whole.insert(whole.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (std::ferror(in.get())) {
    failure = "cannot read the update package";
    return false;
  }
  return crypto_sign_verify_detached(sig.signature.data(), whole.data(), whole.size(),
                                     key.key.data()) == 0;
}
}  // namespace

std::variant<PublicKey, std::string> readPublicKey(std::string_view base64Text) {
  auto text = decodedText(base64Text);
  if (!text) return std::string("update public key is not base64");
  auto rows = lines(*text);
  // Row 0 is the untrusted comment and row 1 the key in base64; later rows are ignored.
  if (rows.size() < 2 || !rows[0].starts_with(kUntrusted)) {
    return std::string("update public key is not a minisign key");
  }
  auto bytes = fromBase64(rows[1]);
  // Only the "Ed" algorithm tag is accepted for keys; bytes 2 to 9 are the key id and 10 to 41 the
  // key.
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::string("update public key is not a minisign key");
  }
  PublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::variant<PackageSignature, std::string> readSignature(std::string_view base64Text) {
  const std::string malformed = "update signature is malformed";
  auto text = decodedText(base64Text);
  if (!text) return malformed;
  auto rows = lines(*text);
  // Rows: 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
  // signature; anything after row 3 is ignored.
  if (rows.size() < 4 || !rows[0].starts_with(kUntrusted) || !rows[2].starts_with(kTrusted)) {
    return malformed;
  }
  auto bytes = fromBase64(rows[1]);
  auto global = fromBase64(rows[3]);
  if (!bytes || bytes->size() != kSignatureBytes || !global || global->size() != 64) {
    return malformed;
  }
  PackageSignature sig;
  const char a = static_cast<char>((*bytes)[0]);
  const char b = static_cast<char>((*bytes)[1]);
  if (a == 'E' && b == 'D') {
    sig.prehashed = true;
  } else if (a == 'E' && b == 'd') {
    sig.prehashed = false;
  } else {
    return std::string("update signature uses an unknown algorithm");
  }
  std::memcpy(sig.keyId.data(), bytes->data() + 2, sig.keyId.size());
  std::memcpy(sig.signature.data(), bytes->data() + 10, sig.signature.size());
  // The trusted comment keeps everything after "trusted comment: ", exactly as the global
  // signature covers it.
  sig.trustedComment = rows[2].substr(kTrusted.size());
  std::memcpy(sig.globalSignature.data(), global->data(), sig.globalSignature.size());
  return sig;
}

std::optional<std::string> signedVersion(const std::string& trustedComment) {
  std::size_t start = 0;
  // The <= also visits the empty field after a trailing tab. "timestamp:1\tversion:2.1.0" gives
  // "2.1.0", and the first version field found wins.
  while (start <= trustedComment.size()) {
    auto end = trustedComment.find('\t', start);
    if (end == std::string::npos) end = trustedComment.size();
    std::string_view field(trustedComment.data() + start, end - start);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> verifyPackage(const std::filesystem::path& file,
                                         std::string_view publicKeyBase64,
                                         std::string_view signatureBase64,
                                         const std::string& offeredVersion,
                                         const std::string& runningVersion) {
  if (!sodiumReady()) return std::string("cannot verify the update: no crypto library");
  auto key = readPublicKey(publicKeyBase64);
  if (auto* error = std::get_if<std::string>(&key)) return *error;
  auto sig = readSignature(signatureBase64);
  if (auto* error = std::get_if<std::string>(&sig)) return *error;
  const auto& k = std::get<PublicKey>(key);
  const auto& s = std::get<PackageSignature>(sig);
  // The key id check comes before the file is read, so a package signed with another key is
  // refused without hashing it.
  if (k.keyId != s.keyId) {
    return std::string("update is signed with another key than the trusted one");
  }
  std::string failure;
  if (!verifyFileSignature(file, s, k, failure)) {
    return failure.empty() ? std::string("update signature does not verify") : failure;
  }
  // The trusted comment is covered by the global signature; only then does its version count.
  std::vector<unsigned char> global(s.signature.begin(), s.signature.end());
  global.insert(global.end(), s.trustedComment.begin(), s.trustedComment.end());
  if (crypto_sign_verify_detached(s.globalSignature.data(), global.data(), global.size(),
                                  k.key.data()) != 0) {
    return std::string("update trusted comment does not verify");
  }
  auto version = signedVersion(s.trustedComment);
  if (!version) return std::string("update signature names no version");
  if (*version != offeredVersion) {
    return "signed version " + *version + " differs from the offered version " + offeredVersion;
  }
  // With offered and running both "1.4.0" the check fails, since the same version is not newer.
  if (!isNewerSemVer(*version, runningVersion)) {
    return "signed version " + *version + " is not newer than the running version " +
           runningVersion;
  }
  return std::nullopt;
}

}  // namespace quorvo::update
