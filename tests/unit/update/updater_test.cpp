/*
 * Runs the whole update path end to end. A loopback HTTP server serves a manifest and a package
 * signed with a per-test key, a CurlUpdateSource downloads the package, and a FileInstaller
 * replaces a real script in a temporary folder, with each restart counted. A parameterised table
 * varies the offer (signature form, key, tampering, versions, dropped or trickling transfers) and
 * states whether the result is installed, no update, or refused with a given error text. Two more
 * tests feed malformed manifests and a manifest without this platform's entry. After every row the
 * program folder must hold only the program, and the cache must be empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/update/updater_store.h"
#include "fakes/loopback_server.h"
#include "platform/linux/file_installer.h"
#include "unit/tray/log_capture.h"
#include "update_signing.h"

namespace quorvo::update {
namespace {

namespace fs = std::filesystem;
using fakes::LoopbackServer;
using fakes::ScriptedAnswer;

// Every offer is compared with this running version.
const std::string kRunning = "0.7.1";
const std::string kOldProgram = "#!/bin/sh\necho old program\n";
// The new program's text differs from the old one, so reading the file shows which version is
// installed.
const std::string kNewProgram = "#!/bin/sh\necho new program 0.7.2\n";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads make a missing folder, such as a cache that was never created, give
  // an empty list instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Sorting keeps the comparison independent of the order in which the directory lists its
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

// What the update server offers and how the package was signed.
struct Offer {
  std::string manifestVersion = "0.7.2";
  std::string signedVersion = "0.7.2";
  // legacy selects the older signature form and is passed to signatureText as its last argument,
  // negated.
  bool legacy = false;
  bool signWithOtherKey = false;
  // otherKeyId keeps the trusted key material but changes the key id the signature carries.
  bool otherKeyId = false;
  bool tamper = false;
  bool dropConnection = false;
  std::optional<std::string> manifestText = std::nullopt;  // replaces the whole manifest
  std::chrono::milliseconds trickle{0};                    // two bytes per pause
  std::uint64_t stallBytes = 1024;                         // what must arrive in each 400 ms
  // deadline limits the whole download, however steadily its bytes arrive.
  std::chrono::milliseconds deadline{std::chrono::minutes(30)};
};

enum class Outcome { Installed, NoUpdate, Refused };

struct Row {
  const char* name;
  Offer offer;
  Outcome outcome;
  const char* error = "";  // a part of the shown error text
};

class UpdaterTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    logs_ = testing::LogCapture::install();
    // counter_ gives each run in this process its own root, which the process id alone would not.
    root_ = fs::temp_directory_path() /
            ("quorvo-updater-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_ / "bin");
    program_ = root_ / "bin" / "quorvo";
    std::ofstream(program_, std::ios::binary) << kOldProgram;
    fs::permissions(program_, fs::perms(0755));
    trusted_ = signing::generateKeyPair();
  }
  void TearDown() override {
    fs::remove_all(root_);
    logs::installSink(nullptr);
  }

  void serve(const Offer& offer) {
    auto signer = offer.signWithOtherKey ? signing::generateKeyPair() : trusted_;
    // Flipping every bit of the first key-id byte makes the signature name a key other than the
    // trusted one.
    if (offer.otherKeyId) signer.keyId[0] ^= 0xff;
    const std::string signature = signing::base64(signing::signatureText(
        signer, kNewProgram, signing::trustedComment(1, "quorvo", offer.signedVersion),
        !offer.legacy));
    std::string package = kNewProgram;
    // One bit of the middle byte is flipped after signing, so the signature no longer matches the
    // bytes that are served.
    if (offer.tamper) package[package.size() / 2] ^= 0x01;
    // Each route captures offer and signature by value, so the handlers do not depend on the
    // caller's Offer once serve returns.
    server_.route("GET", "/latest.json", [this, offer, signature](const auto&) {
      nlohmann::json manifest = {
          {"version", offer.manifestVersion},
          {"notes", "Faster checks"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms",
           {{linuxTarget(), {{"url", server_.origin() + "/quorvo"}, {"signature", signature}}}}}};
      // When manifestText is set it is served in place of the generated manifest.
      return ScriptedAnswer{200, {}, offer.manifestText.value_or(manifest.dump())};
    });
    server_.route("GET", "/quorvo", [package, offer](const auto&) {
      ScriptedAnswer answer{200, {}, package, "application/octet-stream"};
      answer.dropConnection = offer.dropConnection;
      answer.trickle = offer.trickle;
      return answer;
    });
    server_.start();
  }

  std::shared_ptr<UpdaterStore> makeStore(const Offer& offer = {}) {
    UpdaterStore::Dependencies deps;
    // A stall window short enough for a test; the whole package of a row that
    // trickles takes several times as long.
    deps.source = std::make_shared<CurlUpdateSource>(
        kMaxPackageBytes,
        DownloadStall{std::chrono::milliseconds(400), offer.stallBytes, offer.deadline});
    // The restart callback only counts restarts and reports success.
    deps.installer = std::make_shared<platform::FileInstaller>(program_, [this] {
      ++restarts_;
      return std::optional<std::string>();
    });
    // Check, download and install are all automatic, so a single check(true) goes all the way to
    // install and restart.
    deps.autoCheck = [] { return true; };
    deps.autoDownload = [] { return true; };
    deps.autoApply = [] { return true; };
    deps.endpoint = server_.origin() + "/latest.json";
    deps.publicKey = signing::base64(signing::publicKeyText(trusted_));
    deps.runningVersion = kRunning;
    deps.target = linuxTarget();
    deps.cacheDir = root_ / "cache";
    return std::make_shared<UpdaterStore>(std::move(deps));
  }

  static inline int counter_ = 0;
  std::shared_ptr<testing::LogCapture> logs_;
  LoopbackServer server_;
  fs::path root_;
  fs::path program_;
  signing::KeyPair trusted_;
  int restarts_ = 0;
};

// The whole automatic path (check, download, verify, install, restart) against
// a real HTTP server; what is refused leaves the program as it was and no copy
// or partial download behind.
TEST_P(UpdaterTest, AutomaticUpdate) {
  const Row& row = GetParam();
  serve(row.offer);
  auto store = makeStore(row.offer);
  // A single automatic check runs the whole path before current() is read.
  store->check(true);
  auto state = store->current().second;

  switch (row.outcome) {
    case Outcome::Installed:
      // After a completed install and restart the status reads ready.
      EXPECT_EQ(state["status"], "ready") << state;
      EXPECT_EQ(readFile(program_), kNewProgram);
      EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755));
      EXPECT_EQ(restarts_, 1);
      break;
    case Outcome::NoUpdate:
      EXPECT_EQ(state["status"], "idle") << state;
      EXPECT_EQ(readFile(program_), kOldProgram);
      EXPECT_EQ(restarts_, 0);
      break;
    case Outcome::Refused:
      EXPECT_EQ(state["status"], "error") << state;
      // Only a part of the error text is fixed by each row, so a containment check is used.
      EXPECT_NE(state["error"].get<std::string>().find(row.error), std::string::npos) << state;
      EXPECT_EQ(state["shouldPrompt"], true) << "the prompt offers Retry";
      EXPECT_EQ(readFile(program_), kOldProgram);
      EXPECT_EQ(restarts_, 0);
      break;
  }
  // Only the program is left in bin: no staged copy survives, whether the install succeeded or was
  // refused.
  EXPECT_EQ(folderNames(root_ / "bin"), std::vector<std::string>{"quorvo"});
  EXPECT_TRUE(folderNames(root_ / "cache").empty()) << "an installed package is not kept either";
}

// The row's name becomes the suffix of the parameterised test's name.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, UpdaterTest,
    ::testing::Values(Row{"Valid", {}, Outcome::Installed},
                      Row{"LegacyUnhashedSignature", {.legacy = true}, Outcome::Installed},
                      Row{"TamperedByte", {.tamper = true}, Outcome::Refused, "does not verify"},
                      Row{"WrongKey", {.signWithOtherKey = true}, Outcome::Refused, "another key"},
                      Row{"KeyIdMismatch", {.otherKeyId = true}, Outcome::Refused, "another key"},
                      Row{"OlderVersion",
                          {.manifestVersion = "0.7.0", .signedVersion = "0.7.0"},
                          Outcome::NoUpdate},
                      Row{"SameVersion",
                          {.manifestVersion = "0.7.1", .signedVersion = "0.7.1"},
                          Outcome::NoUpdate},
                      Row{"OlderSignedPackageReplayedUnderNewerManifest",
                          {.signedVersion = "0.7.0"},
                          Outcome::Refused,
                          "differs from the offered version"},
                      Row{"SignedVersionNotNewerThanRunning",
                          {.manifestVersion = "0.7.1-rc.1", .signedVersion = "0.7.1-rc.1"},
                          Outcome::NoUpdate},
                      Row{"InterruptedDownload",
                          {.dropConnection = true},
                          Outcome::Refused,
                          "update download failed"},
                      Row{"TricklingDownload",
                          {.trickle = std::chrono::milliseconds(100)},
                          Outcome::Refused,
                          "update download stalled: less than 1024 bytes arrived in 400 ms"},
                      // Enough bytes for every stall window, and still no end in sight.
                      Row{"TricklingPastTheDeadline",
                          {.trickle = std::chrono::milliseconds(100),
                           .stallBytes = 1,
                           .deadline = std::chrono::milliseconds(1000)},
                          Outcome::Refused,
                          "update download did not finish within 1 s"}),
    rowName);

// Each malformed manifest gets its own server and a store without a public key or scheduler, and
// each one must fail in the check itself, without a prompt and with a logged error.
TEST_F(UpdaterTest, BadManifestIsAnErrorOfTheCheck) {
  struct Bad {
    std::string text;
    std::string error;
  };
  const std::string entry =
      "{\"" + linuxTarget() + "\":{\"url\":\"file:///etc/passwd\",\"signature\":\"x\"}}";
  const Bad rows[] = {
      {"<html>not json</html>", "update manifest is not a JSON object"},
      {R"({"version":7,"platforms":{}})", "update manifest has no valid version"},
      {R"({"version":"0.8.0"})", "update manifest has no platforms"},
      {R"({"version":"0.8.0","platforms":)" + entry + "}", "update package address is not http(s)"},
      {std::string(kMaxManifestBytes + 1, ' '), "update manifest is too large"},
      // A few hundred KB nested 150,000 levels deep: refused as it is read.
      {R"({"version":"0.8.0","platforms":{},"notes":)" + std::string(150000, '[') +
           std::string(150000, ']') + "}",
       "update manifest nested deeper than 64 levels"},
  };
  for (const auto& row : rows) {
    // A fresh server per row keeps each row's route from mixing with the others.
    LoopbackServer server;
    server.route("GET", "/latest.json", [&row](const auto&) {
      return ScriptedAnswer{200, {}, row.text};
    });
    server.start();
    UpdaterStore::Dependencies deps;
    deps.source = std::make_shared<CurlUpdateSource>();
    deps.installer = std::make_shared<platform::FileInstaller>(program_, nullptr);
    deps.endpoint = server.origin() + "/latest.json";
    deps.runningVersion = kRunning;
    deps.target = linuxTarget();
    deps.cacheDir = root_ / "cache";
    UpdaterStore checker(std::move(deps));
    checker.check(true);
    auto state = checker.current().second;
    EXPECT_EQ(state["status"], "error") << row.error;
    EXPECT_EQ(state["error"], row.error);
    EXPECT_EQ(state["shouldPrompt"], false);
    EXPECT_TRUE(logs_->has(logs::Level::Error, "[updater] update check failed: " + row.error));
  }
  EXPECT_EQ(readFile(program_), kOldProgram);
  EXPECT_EQ(folderNames(root_ / "bin"), std::vector<std::string>{"quorvo"});
}

TEST_F(UpdaterTest, ManifestWithoutOurEntryMeansNoUpdateAndAWarning) {
  // Only another platform is listed, so even 9.0.0 counts as no update: the status is upToDate and
  // a warning is logged, not an error.
  serve(
      {.manifestText =
           R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"z"}}})"});
  auto store = makeStore();
  store->check(false);
  EXPECT_EQ(store->current().second["status"], "upToDate");
  EXPECT_TRUE(logs_->has(logs::Level::Warn,
                         "[updater] the update manifest has no package for " + linuxTarget()));
}

}  // namespace
}  // namespace quorvo::update
