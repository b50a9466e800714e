#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvo::platform {

// Puts a verified update in place of the running program and starts it again.
class InstallerPort {
 public:
  // Checks a file; answers the failure's text, none when it passes.
  using Verifier = std::function<std::optional<std::string>(const std::filesystem::path&)>;

  virtual ~InstallerPort() = default;

  // The program file an update replaces, resolved when the program started.
  virtual std::filesystem::path programPath() const = 0;

  // Replaces the program with `package`. `verify` checks the copy made beside the
  // program before it takes the program's place. Answers the failure's text, none
  // on success; on failure the program file is unchanged and no copy is left.
  virtual std::optional<std::string> install(const std::filesystem::path& package,
                                             const Verifier& verify) = 0;

  // Ends the program through its ordinary exit work and starts the program file
  // again with the same arguments. Answers the failure's text when that cannot
  // even begin.
  virtual std::optional<std::string> restart() = 0;
};

}  // namespace quorvo::platform
