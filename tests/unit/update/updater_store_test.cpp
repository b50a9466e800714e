/*
 * Exercises UpdaterStore's states with in-process fakes: a manual scheduler in place of real
 * timers, a scripted source that serves manifests signed with a per-test key and can hold a
 * download open, and a fake installer that records installs and restarts. Each test builds a store
 * through makeStore, drives it with check, download, dismiss and apply, and reads the JSON state
 * (status, version, progress, shouldPrompt, installing, error) together with captured log lines.
 * Threads combined with hold and release let a test act while a download or install is running.
 * TearDown releases any held download so no thread stays blocked.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "core/update/updater_store.h"
#include "platform/fake/fake_installer.h"
#include "unit/tray/log_capture.h"
#include "update_signing.h"

namespace quorvo::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A manual clock for the store's timers.
class ManualScheduler {
 public:
  // A scheduled timer is only queued with its due time and never fires by itself; only advance
  // runs it, so each test decides when time passes.
  UpdaterStore::Scheduler scheduler() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
      timers_.push_back({now_ + delay, std::move(fire)});
    };
  }
  // A timer fires once the clock reaches its due time: one scheduled at 4000 ms fires on the
  // advance that brings now_ to 4000 ms, not on an earlier one.
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->first <= now_) {
        // The callback is moved out and its entry erased before it runs, so it fires only once.
        auto fire = std::move(it->second);
        it = timers_.erase(it);
        fire();
      } else {
        ++it;
      }
    }
  }

 private:
  std::chrono::milliseconds now_{0};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
};

// Serves scripted manifests and a package signed with the trusted key; a
// download can be held open until the test lets it go.
class ScriptedSource : public UpdateSource {
 public:
  explicit ScriptedSource(signing::KeyPair key) : key_(std::move(key)) {}

  // The signature covers the current package, and its trusted comment names the same version as
  // the manifest; the "linux-test" entry matches deps.target in makeStore.
  void offer(const std::string& version) {
    const std::string signature = signing::base64(
        signing::signatureText(key_, package, signing::trustedComment(1, "quorvo", version)));
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "notes of " + version},
        {"platforms",
         {{"linux-test", {{"url", "https://updates.test/q"}, {"signature", signature}}}}}};
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
  }
  void offerNothing() {
    std::lock_guard lock(mutex_);
    // The manifest offers 0.1.0, which is older than the running 0.7.1, and lists no platforms, so
    // a check finds no update.
    manifest_ = R"({"version":"0.1.0","platforms":{}})";
  }

  std::string fetchManifest(const std::string&, const CancellationTokenPtr&) override {
    std::lock_guard lock(mutex_);
    // The counter lets a test tell whether a check actually reached the source.
    ++checks;
    return manifest_;
  }
  void download(const std::string&, const fs::path& file, const DownloadEvents& events,
                const CancellationTokenPtr& token) override {
    // A cancel wakes a held download, as a real transfer ends.
    token->onCancel([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    {
      std::unique_lock lock(mutex_);
      ++downloads;
      entered_ = true;
      changed_.notify_all();
      // The download blocks while it is held, unless its token is cancelled; the onCancel callback
      // above notifies so that this wait checks its condition again.
      changed_.wait(lock, [&] { return !hold_ || token->cancelled(); });
    }
    // A cancelled download leaves here, before any file is written.
    token->throwIfCancelled();
    if (failDownload) throw UpdateError("connection reset");
    if (events.started)
      events.started(contentLength ? std::optional(package.size()) : std::nullopt);
    std::ofstream(file, std::ios::binary) << package;
    // The whole package is written at once and then reported as fully received, so a finished
    // download ends at progress 1.0.
    if (events.progress) events.progress(package.size());
  }

  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
    // entered_ is cleared so that waitUntilDownloading waits for a download that starts after this
    // hold.
    entered_ = false;
  }
  void waitUntilDownloading() {
    std::unique_lock lock(mutex_);
    // The 10 s bound turns a hang into a test failure.
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return entered_; }));
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  std::string package = "new program";
  bool failDownload = false;
  bool contentLength = true;
  int checks = 0;
  int downloads = 0;

 private:
  signing::KeyPair key_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string manifest_;
  bool hold_ = false;
  bool entered_ = false;
};

class UpdaterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = testing::LogCapture::install();
    cache_ = fs::temp_directory_path() / ("quorvo-updater-store-" + std::to_string(::getpid()));
    fs::remove_all(cache_);
  }
  void TearDown() override {
    // A download thread that is still held is let go so it can finish before the cache is removed.
    source_->release();
    fs::remove_all(cache_);
    // The sink installed by LogCapture is cleared, so no later test logs into this capture.
    logs::installSink(nullptr);
  }

  std::shared_ptr<UpdaterStore> makeStore() {
    UpdaterStore::Dependencies deps;
    deps.source = source_;
    deps.installer = installer_;
    // Each setting is read through a lambda, so every call sees the member's value at the time of
    // the call.
    deps.autoCheck = [this] { return autoCheck_; };
    deps.autoDownload = [this] { return autoDownload_; };
    deps.autoApply = [this] { return autoApply_; };
    deps.schedule = clock_.scheduler();
    deps.publicKey = signing::base64(signing::publicKeyText(key_));
    // The running version is 0.7.1, so an offer of 0.8.0 counts as newer.
    deps.runningVersion = "0.7.1";
    deps.target = "linux-test";
    deps.cacheDir = cache_;
    return std::make_shared<UpdaterStore>(std::move(deps));
  }

  // current() returns a pair whose second member is the JSON state.
  nlohmann::json state(const UpdaterStore& store) { return store.current().second; }

  signing::KeyPair key_ = signing::generateKeyPair();
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>(key_);
  // A test may replace installer_ before calling makeStore, as OneInstallAtATime does with a
  // HeldInstaller.
  std::shared_ptr<platform::FakeInstaller> installer_ = std::make_shared<platform::FakeInstaller>();
  ManualScheduler clock_;
  bool autoCheck_ = true;
  bool autoDownload_ = true;
  // The defaults are automatic check and download on and automatic install off.
  bool autoApply_ = false;
  fs::path cache_;
  std::shared_ptr<testing::LogCapture> logs_;
};

TEST_F(UpdaterStoreTest, AutomaticCheckOffOnlyStopsTheAutomaticOne) {
  autoCheck_ = false;
  source_->offer("0.8.0");
  auto store = makeStore();
  // check(true) is the automatic check; with autoCheck off it never reaches the source (checks
  // stays 0), while check(false) still fetches.
  store->check(true);
  EXPECT_EQ(source_->checks, 0);
  EXPECT_EQ(state(*store)["status"], "idle");
  store->check(false);
  EXPECT_EQ(state(*store)["status"], "available");
  EXPECT_EQ(state(*store)["version"], "0.8.0");
  EXPECT_EQ(state(*store)["notes"], "notes of 0.8.0");
  EXPECT_TRUE(logs_->has(logs::Level::Info, "[updater] update available: 0.8.0"));
}

TEST_F(UpdaterStoreTest, DefaultsDownloadInTheBackgroundThenPrompt) {
  source_->offer("0.8.0");
  auto store = makeStore();
  // Under the defaults the automatic check downloads at once: the status is ready at progress 1.0
  // with a prompt, and nothing is installed yet.
  store->check(true);
  auto s = state(*store);
  EXPECT_EQ(s["status"], "ready");
  EXPECT_EQ(s["shouldPrompt"], true);
  EXPECT_EQ(s["progress"], 1.0);
  EXPECT_EQ(s["progressKnown"], true);
  EXPECT_TRUE(installer_->installed.empty());
  EXPECT_TRUE(logs_->has(logs::Level::Info, "[updater] update downloaded, ready to install"));
}

TEST_F(UpdaterStoreTest, AutoApplyInstallsAndRestartsWithoutAPrompt) {
  autoApply_ = true;
  source_->offer("0.8.0");
  auto store = makeStore();
  // With autoApply on, the same check installs the package and restarts once, and no prompt is
  // shown.
  store->check(true);
  EXPECT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->restarts, 1);
  EXPECT_EQ(state(*store)["shouldPrompt"], false);
}

TEST_F(UpdaterStoreTest, UpToDateShowsForFourSecondsFromTheFirstCheck) {
  source_->offerNothing();
  auto store = makeStore();
  store->check(false);
  EXPECT_EQ(state(*store)["status"], "upToDate");
  // The first check's 4000 ms timer is not restarted by the second check at 3000 ms, so the status
  // turns idle at 3000 + 999 + 1 = 4000 ms.
  clock_.advance(3000ms);
  store->check(false);  // a second check within the four seconds
  EXPECT_EQ(state(*store)["status"], "upToDate");
  clock_.advance(999ms);
  EXPECT_EQ(state(*store)["status"], "upToDate");
  clock_.advance(1ms);
  EXPECT_EQ(state(*store)["status"], "idle") << "the first check's timer still ends it";
  store->check(false);
  clock_.advance(4000ms);
  EXPECT_EQ(state(*store)["status"], "idle");
}

TEST_F(UpdaterStoreTest, UpToDateTimerLeavesALaterStatusAlone) {
  source_->offerNothing();
  auto store = makeStore();
  store->check(false);
  source_->offer("0.8.0");
  store->check(false);
  // The timer resets the status only while it is still upToDate, so the later "available" survives
  // the 4000 ms.
  clock_.advance(4000ms);
  EXPECT_EQ(state(*store)["status"], "available");
}

TEST_F(UpdaterStoreTest, UnknownLengthKeepsProgressUnknown) {
  source_->contentLength = false;
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(false);
  source_->hold();
  // The download runs on its own thread because it blocks while held, which lets the test read the
  // state in the middle of it.
  std::thread downloading([&] { store->download(); });
  source_->waitUntilDownloading();
  EXPECT_EQ(state(*store)["status"], "downloading");
  EXPECT_EQ(state(*store)["progressKnown"], false);
  // With no known length the progress stays at 0 rather than being guessed.
  EXPECT_EQ(state(*store)["progress"], 0);
  source_->release();
  downloading.join();
  EXPECT_EQ(state(*store)["status"], "ready");
}

// Later while a download runs stops it: the offer stays, nothing is left in the
// cache, and the next install downloads afresh.
TEST_F(UpdaterStoreTest, LaterStopsARunningDownload) {
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(false);
  source_->hold();
  // download() returns false when the download is stopped.
  std::thread first([&] { EXPECT_FALSE(store->download()); });
  source_->waitUntilDownloading();
  // dismiss (Later) cancels the running download and sets idle at once, before the download thread
  // has ended.
  store->dismiss();
  EXPECT_EQ(state(*store)["status"], "idle");
  first.join();
  auto s = state(*store);
  EXPECT_EQ(s["status"], "idle") << "the stopped download does not report an error";
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["version"], "0.8.0");
  // The partly written package is removed from the cache.
  EXPECT_TRUE(fs::is_empty(cache_));
  EXPECT_TRUE(logs_->has(logs::Level::Info, "[updater] update download stopped"));
  EXPECT_FALSE(logs_->has(logs::Level::Error, "[updater] update download failed"));
  source_->release();
  // The cache is empty, so apply downloads again (downloads becomes 2) before installing.
  store->apply();
  EXPECT_EQ(source_->downloads, 2);
  EXPECT_EQ(installer_->installed.size(), 1u);
}

TEST_F(UpdaterStoreTest, LaterThenInstallUsesTheDownloadedPackage) {
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(true);
  store->dismiss();
  EXPECT_EQ(state(*store)["status"], "idle");
  EXPECT_EQ(state(*store)["version"], "0.8.0");
  // The package downloaded by the automatic check is kept after Later, so apply installs it
  // without a second download.
  store->apply();
  EXPECT_EQ(source_->downloads, 1);
  EXPECT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->restarts, 1);
}

TEST_F(UpdaterStoreTest, FailedAutomaticDownloadPromptsWithTheErrorThenRetrySucceeds) {
  source_->failDownload = true;
  source_->offer("0.8.0");
  auto store = makeStore();
  // A failed automatic download shows an error with a prompt, so the user can retry; apply then
  // downloads again and installs.
  store->check(true);
  auto s = state(*store);
  EXPECT_EQ(s["status"], "error");
  EXPECT_EQ(s["error"], "connection reset");
  EXPECT_EQ(s["shouldPrompt"], true);
  EXPECT_TRUE(logs_->has(logs::Level::Error, "[updater] update download failed: connection reset"));
  source_->failDownload = false;
  store->apply();  // Retry
  EXPECT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->restarts, 1);
}

TEST_F(UpdaterStoreTest, FailedInstallOrRestartIsAnInstallError) {
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(true);
  // installFailure and restartFailure make the fake fail, and both failures end as status error
  // carrying that text.
  installer_->installFailure = "cannot write to the program folder /opt/quorvo: Permission denied";
  store->apply();
  EXPECT_EQ(state(*store)["status"], "error");
  EXPECT_TRUE(logs_->has(logs::Level::Error,
                         "[updater] update install failed: cannot write to the program folder "
                         "/opt/quorvo: Permission denied"));
  installer_->installFailure.reset();
  installer_->restartFailure = "cannot start /opt/quorvo/quorvo: No such file or directory";
  store->apply();
  EXPECT_EQ(state(*store)["error"], "cannot start /opt/quorvo/quorvo: No such file or directory");
}

TEST_F(UpdaterStoreTest, ANewCheckForgetsTheDownloadedPackage) {
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(true);
  ASSERT_EQ(state(*store)["status"], "ready");
  source_->offerNothing();
  // A check that finds nothing clears the version and deletes the cached package, so the following
  // apply has nothing to install.
  store->check(false);
  EXPECT_EQ(state(*store)["version"], nullptr);
  EXPECT_TRUE(fs::is_empty(cache_));
  store->apply();
  EXPECT_TRUE(installer_->installed.empty());
}

// A check the learner asks for replaces a running download (one that trickles
// would otherwise block every check); the automatic check leaves it alone.
TEST_F(UpdaterStoreTest, AManualCheckReplacesARunningDownload) {
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(false);
  source_->hold();
  std::thread downloading([&] { EXPECT_FALSE(store->download()); });
  source_->waitUntilDownloading();
  // The automatic check is ignored while a download runs: checks stays 1 and the status stays
  // downloading.
  store->check(true);
  EXPECT_EQ(source_->checks, 1);
  EXPECT_EQ(state(*store)["status"], "downloading");
  source_->offer("0.8.1");
  // The manual check cancels the held download, which returns false on its thread, and fetches the
  // new 0.8.1 offer.
  store->check(false);
  downloading.join();
  EXPECT_EQ(source_->checks, 2);
  auto s = state(*store);
  EXPECT_EQ(s["status"], "available");
  EXPECT_EQ(s["version"], "0.8.1");
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_TRUE(fs::is_empty(cache_));
  source_->release();
  // After release, a fresh download of the new offer runs to ready.
  EXPECT_TRUE(store->download());
  EXPECT_EQ(state(*store)["status"], "ready");
}

// An installer whose install waits until the test lets it go.
class HeldInstaller : public platform::FakeInstaller {
 public:
  // Each install blocks until release() and counts its entries, so a test can see an install in
  // progress.
  std::optional<std::string> install(const fs::path& package, const Verifier& verify) override {
    {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return FakeInstaller::install(package, verify);
  }
  void waitUntilInstalling() {
    std::unique_lock lock(mutex_);
    // The 10 s bound turns a hang into a test failure.
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return entered_ > 0; }));
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

// Install in Settings and in the prompt, or a double click: one install, and no
// check that would forget the package meanwhile.
TEST_F(UpdaterStoreTest, OneInstallAtATime) {
  auto held = std::make_shared<HeldInstaller>();
  installer_ = held;
  source_->offer("0.8.0");
  auto store = makeStore();
  store->check(true);
  ASSERT_EQ(state(*store)["status"], "ready");
  EXPECT_EQ(state(*store)["installing"], false);
  // The first apply stays blocked inside install until held->release().
  std::thread first([&] { store->apply(); });
  held->waitUntilInstalling();
  EXPECT_EQ(state(*store)["installing"], true);
  // Answers at once instead of waiting for the first install.
  auto second = std::async(std::launch::async, [&] { store->apply(); });
  // ready within 10 s shows that the second apply returned without waiting for the first.
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  // A check during an install is refused (checks stays 1), so the package being installed is not
  // forgotten.
  store->check(false);
  EXPECT_EQ(source_->checks, 1);
  held->release();
  first.join();
  second.get();
  // Only one install ever entered the installer, even though apply was called twice.
  EXPECT_EQ(held->entered(), 1);
  EXPECT_EQ(held->installed.size(), 1u);
  EXPECT_EQ(held->restarts, 1);
  EXPECT_EQ(state(*store)["installing"], false);
}

}  // namespace
}  // namespace quorvo::update
