#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace quorvo::host {

// Makes the embedded page's files loadable (once per process).
void registerPageResources();

// Every file of the embedded page, as "/index.html", "/assets/…".
std::vector<std::string> listPageAssets();

// Serves the embedded page under `scheme` to every view of `context`, as a
// secure, CORS-enabled origin.
void registerPageScheme(WebKitWebContext* context, const std::string& scheme);

}  // namespace quorvo::host
