#include "host/web_process_env.h"

#include <gio/gio.h>

#include "core/logs/log.h"

namespace quorvo::host {

namespace {
constexpr const char* kWholeHeapCollections = "JSC_useGenerationalGC";
}

void prepareWebProcessEnvironment() {
  // A steady stream of events (the log's records, up to a thousand a second
  // while the logs window is open) leaves short-lived objects alive at each of
  // the engine's young collections, which promote them. The generational
  // collector then keeps them, with the page memory they hold, until a full
  // collection, which comes only once the script heap has grown several times
  // over: in five minutes of such a stream the web process grew by 50-60 MB.
  // Collecting the whole heap each time keeps it flat, and the pages' live heap
  // is small (about 5 MB), so each collection is short.
  g_setenv(kWholeHeapCollections, "false", FALSE);
}

std::optional<std::string> openWithDefaultApp(const std::string& uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  g_app_launch_context_unsetenv(context, kWholeHeapCollections);
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (opened) return std::nullopt;
  std::string text = error ? error->message : "cannot open the link";
  if (error) g_error_free(error);
  logs::warn("app_lib", "[app] failed to open link: " + text);
  return text;
}

}  // namespace quorvo::host
