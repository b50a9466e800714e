#pragma once

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace quorvo::host {

// Makes the embedded page's files loadable (once per process).
void registerPageResources();

// Every file of the embedded page, as "/index.html", "/assets/…".
std::vector<std::string> listPageAssets();

// What becomes of one request for a page file. Test sessions use it to make a
// page's first load hang or fail; everything else is served.
enum class PageRequest { Serve, Hold, Fail };
using PageRequestGate = std::function<PageRequest(WebKitURISchemeRequest*)>;

// Serves the embedded page under `scheme` to every view of `context`, as a
// secure, CORS-enabled origin. `gate`, when given, must outlive the context;
// a request it holds is kept by the gate's owner, which releases it.
void registerPageScheme(WebKitWebContext* context, const std::string& scheme,
                        const PageRequestGate* gate = nullptr);

}  // namespace quorvo::host
