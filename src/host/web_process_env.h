#pragma once

#include <optional>
#include <string>

namespace quorvo::host {

// Sets, before any thread or process starts, what the pages' web process reads
// from the environment it inherits. A value the user set is kept.
void prepareWebProcessEnvironment();

// Opens `uri` in the user's default application for it, without the web
// process's settings (another program's engine must not run with them).
// Logs a failure and answers its text.
std::optional<std::string> openWithDefaultApp(const std::string& uri);

}  // namespace quorvo::host
