#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/cancellation.h"
#include "core/app/store.h"
#include "core/update/manifest.h"
#include "core/update/update_source.h"
#include "platform/ports/installer_port.h"

namespace quorvo::update {

enum class UpdateStatus { Idle, Checking, UpToDate, Available, Downloading, Ready, Error };

std::string_view statusName(UpdateStatus status);

// The program's one updater: checks the manifest, downloads and verifies the
// package, installs it over the program and restarts. Its operations block (they
// run on workers); the status guards keep one check and one download at a time.
class UpdaterStore : public PublishedStore {
 public:
  // Runs `fire` once after `delay`, from any thread.
  using Scheduler =
      std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

  struct Dependencies {
    std::shared_ptr<UpdateSource> source;
    std::shared_ptr<platform::InstallerPort> installer;
    std::function<bool()> autoCheck;
    std::function<bool()> autoDownload;
    std::function<bool()> autoApply;
    Scheduler schedule;
    std::string endpoint;
    std::string publicKey;
    std::string runningVersion;
    std::string target;
    // Where packages are downloaded to (created when missing).
    std::filesystem::path cacheDir;
  };

  static constexpr std::chrono::milliseconds kUpToDateShown{4000};

  explicit UpdaterStore(Dependencies deps);
  ~UpdaterStore() override;

  void check(bool automatic = false);
  bool download();
  void apply();
  void dismiss();
  // Stops a running download (the program is ending).
  void cancel();

  UpdateStatus status() const;

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  void fail(const std::string& logLine, const std::string& text);
  void forgetPackageLocked();
  std::optional<std::string> verify(const std::filesystem::path& file,
                                    const UpdateOffer& offer) const;

  Dependencies deps_;
  // State, under the store's lock.
  UpdateStatus status_ = UpdateStatus::Idle;
  std::optional<std::string> version_;
  std::optional<std::string> notes_;
  double progress_ = 0;
  bool progressKnown_ = false;
  std::optional<std::string> error_;
  bool shouldPrompt_ = false;
  std::optional<UpdateOffer> pending_;
  std::optional<std::filesystem::path> downloaded_;
  CancellationTokenPtr transfer_;
  bool applying_ = false;  // an apply (its download, install and restart) is under way
};

}  // namespace quorvo::update
