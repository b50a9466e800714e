/*
 * Answers whether a tray can show icons by first asking the session bus's StatusNotifier watcher,
 * asynchronously, and otherwise looking for an XEmbed tray on the X display. One heap-allocated
 * callback rides through g_bus_get and the property call and is deleted by the handler that
 * answers; each path calls it once.
 */
#include "platform/linux/tray_host_check.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <memory>

namespace quorvo::platform {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Milliseconds the property call may take before it fails with a time-out, which then counts as no
// watcher.
constexpr int kTimeoutMs = 2000;

using Done = std::function<void(bool, const std::string&)>;

// A tray manager of the XEmbed protocol owns the selection of its screen.
bool xembedTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The selection is named by screen number, so screen 0 asks for _NET_SYSTEM_TRAY_S0.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

void answer(Done& done, bool hostRegistered, const std::string& why) {
  if (hostRegistered) {
    done(true, "");
  } else if (xembedTrayPresent()) {
    done(true, "");
  } else {
    done(false, why);
  }
}

void onProperty(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the callback, so it is deleted on both the error and the success path.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const std::string why = std::string("no StatusNotifier watcher on the session bus (") +
                            (error ? error->message : "no answer") + ")";
    if (error) g_error_free(error);
    answer(*done, false, why);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Anything but a boolean true, including a value of another type, counts as no host.
  const bool registered =
      value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  answer(*done, registered, "the StatusNotifier watcher has no host registered");
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<Done*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    const std::string why =
        std::string("no session bus (") + (error ? error->message : "unknown error") + ")";
    if (error) g_error_free(error);
    std::unique_ptr<Done> owned(done);
    answer(*owned, false, why);
    return;
  }
  // Not started on demand: a watcher that only D-Bus activation would bring up has
  // no panel behind it.
  g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs,
                         nullptr, onProperty, done);
  g_object_unref(bus);
}

}  // namespace

void checkTrayHost(std::function<void(bool present, const std::string& why)> done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, new Done(std::move(done)));
}

}  // namespace quorvo::platform
