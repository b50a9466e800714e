// A notification server for the test's private session bus: it owns
// org.freedesktop.Notifications, answers like a desktop's server and writes one
// JSON line per call to the given file:
//   {"call":"Notify","id":N,"app":…,"summary":…,"body":…}
//   {"call":"CloseNotification","id":N}
// It prints "ready" once it owns the name, and exits on SIGTERM.
//
// Usage: e2e-notify-recorder FILE
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

// Runs a notification server on the session bus and appends one JSON line to the output file for
// each Notify and CloseNotification call. main parses this XML, installs SIGTERM/SIGINT handlers
// and requests the name. Once the connection exists, on_bus registers the object with on_call as
// its handler. on_lost and on_term both end the main loop. on_call answers the informational
// methods with fixed values, numbers new notifications from the counter shared across calls, and
// emits NotificationClosed when a notification is closed.
static const char* introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static const char* out_path;
// Counter for ids given to new notifications; it starts at 0, so the first id handed out is 1.
static guint32 last_id;
static GMainLoop* loop;

static void append_line(const char* line) {
  // The file is reopened and closed for each line, so the record is flushed before the D-Bus reply
  // goes out; if the file cannot be opened, the line is dropped without any error.
  FILE* f = fopen(out_path, "a");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

// A JSON string literal of `text` (valid UTF-8 comes from D-Bus).
static void append_json_string(GString* out, const char* text) {
  g_string_append_c(out, '"');
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    switch (*p) {
      case '"':
        g_string_append(out, "\\\"");
        break;
      case '\\':
        g_string_append(out, "\\\\");
        break;
      case '\n':
        g_string_append(out, "\\n");
        break;
      case '\r':
        g_string_append(out, "\\r");
        break;
      case '\t':
        g_string_append(out, "\\t");
        break;
      default:
        if (*p < 0x20)
          g_string_append_printf(out, "\\u%04x", *p);
        else
          g_string_append_c(out, (char)*p);
    }
  }
  g_string_append_c(out, '"');
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)sender;
  (void)path;
  (void)interface;
  (void)data;
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", "actions", "persistence", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "e2e-notify-recorder", "quorvo-tests", "1", "1.2"));
  } else if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    // The & conversions borrow strings from parameters without copying, so they are valid only
    // while parameters lives; the NULL pointers skip the actions array and the hints dictionary.
    g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  NULL, NULL, &timeout);
    // A nonzero replaces_id is reused as the id and the counter does not advance. For example,
    // after ids 1 and 2, replacing 1 returns 1, and the next new notification gets 3.
    const guint32 id = replaces ? replaces : ++last_id;
    GString* line = g_string_new("{\"call\":\"Notify\",\"id\":");
    g_string_append_printf(line, "%u,\"app\":", id);
    append_json_string(line, app);
    g_string_append(line, ",\"summary\":");
    append_json_string(line, summary);
    g_string_append(line, ",\"body\":");
    append_json_string(line, body);
    g_string_append_c(line, '}');
    append_line(line->str);
    g_string_free(line, TRUE);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    // 64 bytes hold the fixed 33 characters, up to ten digits of a guint32 and the terminator.
    char line[64];
    g_snprintf(line, sizeof line, "{\"call\":\"CloseNotification\",\"id\":%u}", id);
    append_line(line);
    g_dbus_connection_emit_signal(connection, NULL, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 3), NULL);
    // NULL sends an empty reply, matching CloseNotification's lack of out arguments.
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

// Only method calls are dispatched; property get and set are NULL because the interface declares
// no properties.
static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = data;
  // GDBus calls on_bus before on_name, so the object is already registered when "ready" is
  // printed.
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                    info->interfaces[0], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)name;
  (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)data;
  fprintf(stderr, "e2e-notify-recorder: could not own %s\n", name);
  g_main_loop_quit(loop);
}

static gboolean on_term(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  // Returning G_SOURCE_REMOVE drops the handler after the first signal, so a second SIGTERM is not
  // caught by it.
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: e2e-notify-recorder FILE\n");
    return 2;
  }
  out_path = argv[1];
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  g_unix_signal_add(SIGINT, on_term, NULL);
  const guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_lost, info, NULL);
  g_main_loop_run(loop);
  // Runs after the loop quits, releasing the name before the node info is freed.
  g_bus_unown_name(owner);
  g_dbus_node_info_unref(info);
  return 0;
}
