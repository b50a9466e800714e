// A StatusNotifier watcher with a host for the test's private session bus, as a
// desktop's panel provides one: it owns org.kde.StatusNotifierWatcher, says that a
// host is registered and accepts the items that register. It prints "ready" once
// it owns the name, and exits on SIGTERM.
//
// With "look RRGGBB" it is the panel's eye instead: it asks the running watcher for
// the first registered item, reads the item's icon name and icon theme path as a
// panel does, draws that icon on a panel of the given colour (as panels that show
// a pixmap as it is do) and prints
//   icon=NAME seen=N symbolic=0|1
// where N counts the pixels whose contrast with the panel is at least 3:1, and
// symbolic tells whether NAME-symbolic.svg stands beside it for hosts that recolour.
//
// Usage: e2e-tray-host [look RRGGBB]
#include <cairo.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GMainLoop* loop;
static GPtrArray* items;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)path;
  (void)interface;
  (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service;
    g_variant_get(parameters, "(&s)", &service);
    // An item names its object path or its bus name; either way it is the sender's.
    gchar* item = service[0] == '/' ? g_strconcat(sender, service, NULL) : g_strdup(service);
    g_ptr_array_add(items, item);
    g_dbus_connection_emit_signal(connection, NULL, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), NULL);
  }
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* property, GError** error,
                        gpointer data) {
  (void)connection;
  (void)sender;
  (void)path;
  (void)interface;
  (void)error;
  (void)data;
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&list, "s", items->pdata[i]);
  return g_variant_builder_end(&list);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = data;
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                    &vtable, NULL, NULL, NULL);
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
  fprintf(stderr, "e2e-tray-host: could not own %s\n", name);
  g_main_loop_quit(loop);
}

static gboolean on_term(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

static double channel(double c) {
  return c <= 0.03928 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}
static double luminance(double r, double g, double b) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

static GVariant* item_property(GDBusConnection* bus, const char* name, const char* path,
                               const char* property) {
  GError* error = NULL;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, name, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (!answer) {
    fprintf(stderr, "e2e-tray-host: %s: %s\n", property, error->message);
    g_error_free(error);
    return NULL;
  }
  GVariant* value;
  g_variant_get(answer, "(v)", &value);
  g_variant_unref(answer);
  return value;
}

static int look(const char* panel) {
  unsigned rgb = (unsigned)strtoul(panel, NULL, 16);
  const double br = ((rgb >> 16) & 255) / 255.0, bg = ((rgb >> 8) & 255) / 255.0,
               bb = (rgb & 255) / 255.0;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus) return 2;
  GError* error = NULL;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (!answer) {
    fprintf(stderr, "e2e-tray-host: %s\n", error->message);
    return 2;
  }
  GVariant* list;
  g_variant_get(answer, "(v)", &list);
  if (g_variant_n_children(list) == 0) {
    fprintf(stderr, "e2e-tray-host: no item is registered\n");
    return 2;
  }
  gchar* item;
  g_variant_get_child(list, 0, "s", &item);
  // "BUS-NAME/OBJECT/PATH", or a bus name alone for the item's usual path.
  gchar* slash = strchr(item, '/');
  const gchar* path = "/StatusNotifierItem";
  if (slash) {
    path = g_strdup(slash);
    *slash = 0;
  }
  GVariant* name = item_property(bus, item, path, "IconName");
  GVariant* theme = item_property(bus, item, path, "IconThemePath");
  if (!name || !theme) return 2;
  const gchar* icon = g_variant_get_string(name, NULL);
  const gchar* dir = g_variant_get_string(theme, NULL);
  gchar* file = g_strdup_printf("%s.png", icon);
  gchar* png = icon[0] == '/' ? g_strdup(icon) : g_build_filename(dir, file, NULL);
  gchar* svg_name = g_strdup_printf("%s-symbolic.svg", icon);
  gchar* svg = g_build_filename(dir, svg_name, NULL);

  cairo_surface_t* glyph = cairo_image_surface_create_from_png(png);
  if (cairo_surface_status(glyph) != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "e2e-tray-host: cannot read %s\n", png);
    return 2;
  }
  const int w = cairo_image_surface_get_width(glyph), h = cairo_image_surface_get_height(glyph);
  cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(shown);
  cairo_set_source_rgb(cr, br, bg, bb);
  cairo_paint(cr);
  cairo_set_source_surface(cr, glyph, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(shown);

  const double ground = luminance(br, bg, bb);
  const unsigned char* data = cairo_image_surface_get_data(shown);
  const int stride = cairo_image_surface_get_stride(shown);
  int seen = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guint32 px = *(const guint32*)(data + y * stride + x * 4);
      const double l =
          luminance(((px >> 16) & 255) / 255.0, ((px >> 8) & 255) / 255.0, (px & 255) / 255.0);
      const double hi = l > ground ? l : ground, lo = l > ground ? ground : l;
      if ((hi + 0.05) / (lo + 0.05) >= 3.0) ++seen;
    }
  }
  printf("icon=%s seen=%d symbolic=%d\n", icon, seen,
         g_file_test(svg, G_FILE_TEST_IS_REGULAR) ? 1 : 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "look") == 0) return look(argv[2]);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
  items = g_ptr_array_new_with_free_func(g_free);
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  g_unix_signal_add(SIGINT, on_term, NULL);
  const guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_lost, info, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_ptr_array_free(items, TRUE);
  g_dbus_node_info_unref(info);
  return 0;
}
