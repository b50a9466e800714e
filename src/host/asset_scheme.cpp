/*
 * Serves the compiled-in page bundle, a GResource tree under "/page", through a custom WebKit URI
 * scheme. `registerPageResources` must run before any lookup so the bundle is known to GIO.
 * `registerPageScheme` installs `serve` as the scheme handler, with the optional gate as its user
 * data. `serve` maps each request path onto a resource under `kRoot`, picks a MIME type from the
 * extension and finishes with a 200 response or a not-found error. `listPageAssets` walks the same
 * tree to enumerate the files.
 */
#include "host/asset_scheme.h"

#include <gio/gio.h>

#include <string_view>

extern "C" {
void quorvo_page_register_resource(void);
}

namespace quorvo::host {

namespace {
constexpr const char* kRoot = "/page";

// The first matching suffix wins, so "/assets/app.mjs" yields "text/javascript" and an unknown
// extension falls back to "application/octet-stream".
const char* contentType(std::string_view path) {
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  return "application/octet-stream";
}

// GResource enumeration names subdirectories with a trailing '/', which triggers the recursion.
// The `kRoot` prefix is cut from each file, so "/page/assets/a.js" is listed as "/assets/a.js".
void listInto(const std::string& dir, std::vector<std::string>& out) {
  char** children =
      g_resources_enumerate_children(dir.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A directory that does not exist leaves `out` unchanged.
  if (!children) return;
  for (char** c = children; *c; ++c) {
    std::string child = dir + *c;
    if (child.ends_with('/')) {
      listInto(child, out);
    } else {
      out.push_back(child.substr(std::string_view(kRoot).size()));
    }
  }
  g_strfreev(children);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // Null user data means no gate was given. A held request is returned from unfinished, so its
  // owner must finish it later.
  if (const auto* gate = static_cast<const PageRequestGate*>(data)) {
    switch ((*gate)(request)) {
      case PageRequest::Serve:
        break;
      case PageRequest::Hold:
        return;
      case PageRequest::Fail: {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "refused for the test");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
      }
    }
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The scheme's root resolves to the bundle's index page.
  if (path.empty() || path == "/") path = "/index.html";
  // Resource paths are looked up literally: ".." has no meaning inside the bundle.
  std::string resource = std::string(kRoot) + path;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, contentType(path));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references are dropped once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}
}  // namespace

void registerPageResources() {
  static bool done = false;
  // The static flag keeps the bundle from being registered twice within one process.
  if (done) return;
  quorvo_page_register_resource();
  done = true;
}

std::vector<std::string> listPageAssets() {
  std::vector<std::string> out;
  listInto(std::string(kRoot) + "/", out);
  return out;
}

void registerPageScheme(WebKitWebContext* context, const std::string& scheme,
                        const PageRequestGate* gate) {
  // No destroy notify is passed, so the gate's lifetime stays with the caller.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<PageRequestGate*>(gate), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quorvo::host
