#include "host/main_thread.h"

#include <unistd.h>

namespace quorvo::host {

bool isMainThread() {
  return ::gettid() == ::getpid();
}

void invokeOnMainThread(GSourceFunc function, gpointer data, GDestroyNotify notify) {
  GMainContext* context = g_main_context_default();
  if (isMainThread()) {
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, function, data, notify);
    return;
  }
  // Not g_main_context_invoke from a worker: while no thread holds the default
  // context it takes the context and runs the function on the worker itself.
  // That is the case from the start until the main loop runs, while workers
  // already post the stores' first changes and log lines: the windows' event
  // delivery then ran on a worker while the main thread was still making the
  // windows and their web views, so GTK, X11 and WebKit ran on two threads at
  // once, and a start could crash or hang before its pages loaded.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, function, data, notify);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace quorvo::host
