/*
 * Schedules a one-shot callback on the default GLib main context; the heap copy of the callback
 * belongs to the source and is deleted when the source goes.
 */
#include "platform/linux/glib_tray_timer.h"

#include <glib.h>

#include <limits>

namespace quorvo::platform {

bool GlibTrayTimer::schedule(std::chrono::milliseconds delay, std::function<void()> fire) {
  // Delays that are negative or do not fit a guint are refused rather than truncated.
  if (delay.count() < 0 || delay.count() > std::numeric_limits<guint>::max()) return false;
  using Job = std::function<void()>;
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(fire)), [](gpointer data) { delete static_cast<Job*>(data); });
  const guint id = g_source_attach(source, nullptr);  // the main thread's default context
  g_source_unref(source);
  return id != 0;
}

}  // namespace quorvo::platform
