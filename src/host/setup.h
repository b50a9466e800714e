#pragma once

#include <optional>
#include <string>

#include "host/host.h"

namespace quorvo::host {

// Runs once after the three windows exist and before any page call is served.
// Answers an error text when the start must fail.
std::optional<std::string> setup(Host& host);

// Every close request: "main" writes the geometry first; the window is hidden.
void on_window_event(Host& host, const std::string& label);

// A later launch handed over its arguments (program path first).
void on_second_instance(Host& host, const std::vector<std::string>& arguments,
                        const std::string& workingDirectory);

// The launch's own arguments: a sign-in link becomes the current link.
void handleDeepLinkArguments(Host& host, const std::vector<std::string>& arguments);

}  // namespace quorvo::host
