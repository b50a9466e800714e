#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports/installer_port.h"

namespace quorvo::platform {

// The path of the running executable as the kernel names it now; read once at
// start, before an update can replace (and unlink) the file.
std::optional<std::filesystem::path> resolveRunningProgram();

// Marks every open descriptor above standard error close-on-exec, then replaces
// the process image with `program` and `arguments`. Returns only on failure,
// with its text.
std::string execProgram(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments);

// Installs into the program's own folder: a copy beside the program is verified,
// made executable, synced and renamed over the program, and the folder synced,
// so that a crash leaves either the old or the new program, never a part.
class FileInstaller : public InstallerPort {
 public:
  // `restart` asks the program to end and start `program` again.
  FileInstaller(std::filesystem::path program, std::function<std::optional<std::string>()> restart);

  std::filesystem::path programPath() const override { return program_; }
  std::optional<std::string> install(const std::filesystem::path& package,
                                     const Verifier& verify) override;
  std::optional<std::string> restart() override;

 private:
  std::filesystem::path program_;
  std::function<std::optional<std::string>()> restart_;
};

}  // namespace quorvo::platform
