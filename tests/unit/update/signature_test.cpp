/*
 * Checks update signatures against a committed fixture key, package and signature. The external
 * minisign tool must accept the fixture, and the project's verifyPackage must accept it too while
 * also comparing the signed version with the running one. The signing helpers build fresh key
 * pairs and signature texts, which lets the parser tests produce malformed input such as an
 * unknown algorithm tag.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/update/signature.h"
#include "update_signing.h"

namespace quorvo::update {
namespace {

const std::filesystem::path kFixtures = QUORVO_UPDATE_FIXTURES;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The committed package was signed by scripts/sign-update; Debian's minisign
// checking it pins our format to the reference implementation's.
TEST(UpdateSignatureTest, MinisignVerifiesTheCommittedFixture) {
  // The paths are single-quoted for the shell; -V verifies, -q keeps minisign quiet, -p names the
  // public key and -m the signed file.
  const std::string command = "minisign -V -q -p '" + (kFixtures / "release.pub").string() +
                              "' -m '" + (kFixtures / "package.bin").string() + "'";
  // std::system returns 0 only when the command succeeds, and the command itself is printed on
  // failure.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(UpdateSignatureTest, OurVerifierAcceptsTheFixtureAndReadsItsVersion) {
  // The key and signature files are base64-encoded before use, because verifyPackage takes them as
  // base64 text.
  const auto key = signing::base64(readFile(kFixtures / "release.pub"));
  const auto sig = signing::base64(readFile(kFixtures / "package.bin.minisig"));
  // The arguments are package, key, signature, offered version and running version: 0.9.0 offered
  // while 0.7.1 runs is accepted (nullopt), and the same package offered while 0.9.0 runs is
  // refused because it is not newer.
  EXPECT_EQ(verifyPackage(kFixtures / "package.bin", key, sig, "0.9.0", "0.7.1"), std::nullopt);
  EXPECT_NE(verifyPackage(kFixtures / "package.bin", key, sig, "0.9.0", "0.9.0"), std::nullopt);
}

TEST(UpdateSignatureTest, SignedVersionIsTheTabSeparatedField) {
  EXPECT_EQ(signedVersion("timestamp:1\tfile:a\tversion:1.2.3"), "1.2.3");
  EXPECT_EQ(signedVersion("version:2.0.0"), "2.0.0");
  // Fields are split at tabs, so "file:version:9.9.9" is a single field that starts with "file:"
  // and carries no version.
  EXPECT_EQ(signedVersion("timestamp:1\tfile:version:9.9.9"), std::nullopt);
  EXPECT_EQ(signedVersion("timestamp:1\tfile:a"), std::nullopt);
}

TEST(UpdateSignatureTest, MalformedTextsAreRefusedClearly) {
  // Both parsers return a variant whose string alternative holds the error text.
  EXPECT_TRUE(std::holds_alternative<std::string>(readPublicKey("not base64 !!")));
  EXPECT_TRUE(std::holds_alternative<std::string>(readSignature(signing::base64("one line"))));
  auto pair = signing::generateKeyPair();
  auto text = signing::signatureText(pair, "x", "version:1.0.0");
  // An unknown algorithm tag.
  auto raw = signing::fromBase64(text.substr(text.find('\n') + 1, 100));
  raw[1] = 'X';
  auto line = signing::base64(raw);
  auto first = text.find('\n') + 1;
  // Rebuilt from the first line, the altered line and everything from the next newline on, so only
  // the second line differs.
  auto bad = text.substr(0, first) + line + text.substr(text.find('\n', first));
  auto read = readSignature(signing::base64(bad));
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "update signature uses an unknown algorithm");
}

}  // namespace
}  // namespace quorvo::update
