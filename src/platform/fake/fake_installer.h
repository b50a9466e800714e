/*
 * Stands in for the installer port. install answers a scripted installFailure before running the
 * verifier and otherwise records the package; restart counts every call, even one that answers a
 * scripted restartFailure.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports/installer_port.h"

namespace quorvo::platform {

// Records installs and restarts instead of touching the program; a scripted
// failure answers in their place.
class FakeInstaller : public InstallerPort {
 public:
  explicit FakeInstaller(std::filesystem::path program = "/opt/quorvo/quorvo")
      : program_(std::move(program)) {}

  std::filesystem::path programPath() const override { return program_; }
  std::optional<std::string> install(const std::filesystem::path& package,
                                     const Verifier& verify) override {
    std::lock_guard lock(mutex_);
    // A scripted failure is not consumed: every install fails until the field is reset.
    if (installFailure) return installFailure;
    if (verify) {
      // A verifier's failure is passed back, and the package is not recorded.
      if (auto failure = verify(package)) return failure;
    }
    installed.push_back(package);
    return std::nullopt;
  }
  std::optional<std::string> restart() override {
    std::lock_guard lock(mutex_);
    ++restarts;
    return restartFailure;
  }

  std::optional<std::string> installFailure;
  std::optional<std::string> restartFailure;
  std::vector<std::filesystem::path> installed;
  int restarts = 0;

 private:
  std::mutex mutex_;
  std::filesystem::path program_;
};

}  // namespace quorvo::platform
