// Makes release signing keys and signs update packages in minisign's format,
// with the package's version in the trusted comment (the program refuses a
// package whose signed version is not the one offered).

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "update_signing.h"

namespace {
// Reads the file in binary mode so that the package bytes are signed exactly as stored; errno
// gives the reason when opening fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text, bool secret) {
  // An existing secret key file stops the run before the file is opened, because opening it with
  // trunc would erase that key.
  if (secret && std::filesystem::exists(path)) {
    throw std::runtime_error(path + " exists; a secret key is never overwritten");
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  // The mode is narrowed after the file is created but before any key bytes are written; the
  // result of chmod is not checked.
  if (secret) ::chmod(path.c_str(), 0600);
  out << text;
  // Closing flushes the buffered text, so a failed write only shows in the stream state checked
  // after close.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

int usage() {
  std::cerr
      << "usage:\n"
         "  sign-update keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
         "      makes a key pair; prints the public key as the program's configuration wants it\n"
         "  sign-update sign SECRET_KEY_FILE PACKAGE VERSION [--legacy]\n"
         "      writes PACKAGE.minisig; prints it base64-encoded for the manifest\n";
  // Exit status 2 marks a wrong command line, while failures during a run exit with 1.
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace quorvo::signing;
  try {
    // With no arguments the command is empty, matches neither branch and reaches usage.
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 4) {
      KeyPair pair = generateKeyPair();
      writeFile(argv[2], secretKeyText(pair), true);
      writeFile(argv[3], publicKeyText(pair), false);
      std::cout << base64(publicKeyText(pair)) << "\n";
      return 0;
    }
    // Five arguments sign the BLAKE2b hash. A sixth "--legacy" makes argc == 5 false below, which
    // selects the legacy signature over the whole content.
    if (command == "sign" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "--legacy"))) {
      // Starts libsodium before the key text is decoded through it.
      ready();
      KeyPair pair = readSecretKeyText(readFile(argv[2]));
      std::string package = argv[3];
      std::string content = readFile(package);
      // The trusted comment holds the current Unix time, the package's file name without its
      // directories, and the version as given.
      std::string comment =
          trustedComment(static_cast<long long>(std::time(nullptr)),
                         std::filesystem::path(package).filename().string(), argv[4]);
      std::string text = signatureText(pair, content, comment, argc == 5);
      writeFile(package + ".minisig", text, false);
      std::cout << base64(text) << "\n";
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "sign-update: " << e.what() << "\n";
    return 1;
  }
}
