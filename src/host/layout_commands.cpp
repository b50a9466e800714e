#include "host/layout_commands.h"

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "host/windows.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;

namespace {

// The last button press a window's page received; the drag starts from it, as the
// window manager needs the press's own button, position and time.
struct Press {
  guint button = 0;
  double xRoot = 0;
  double yRoot = 0;
  guint32 time = 0;
};

std::map<std::string, Press>& presses() {
  static std::map<std::string, Press> map;  // main thread only
  return map;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  const auto* label = static_cast<const std::string*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    presses()[*label] = {event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page still gets the press
}

void trackPresses(Host& host) {
  for (AppWindow* w : host.windows->all()) {
    if (!w->view) continue;
    auto* label = new std::string(w->label);
    g_signal_connect_data(
        w->view, "button-press-event", G_CALLBACK(onButtonPress), label,
        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
  }
}

bool primaryButtonDown(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdkWindow ? gdk_window_get_display(gdkWindow) : nullptr;
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdkWindow, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

}  // namespace

void installLayoutCommands(Host& host) {
  // The windows exist once the main loop runs.
  g_idle_add(
      [](gpointer data) -> gboolean {
        trackPresses(*static_cast<Host*>(data));
        return G_SOURCE_REMOVE;
      },
      &host);

  auto& table = host.commands;
  table.add(CommandSpec{
      "plugin:window|start_dragging", {}, [&host](const json&, const auto& caller, auto reply) {
        AppWindow* w = host.windows->find(caller.label);
        if (!w || !w->window) {
          reply(CommandResult::failure("window not found: " + caller.label));
          return;
        }
        auto press = presses().find(caller.label);
        // A press already released has nothing left to move: starting a move now would
        // leave the window glued to the pointer until the next click.
        if (press == presses().end() || press->second.button != 1 ||
            !primaryButtonDown(w->window)) {
          reply(CommandResult::success());
          return;
        }
        gtk_window_begin_move_drag(w->window, static_cast<gint>(press->second.button),
                                   static_cast<gint>(press->second.xRoot),
                                   static_cast<gint>(press->second.yRoot), press->second.time);
        reply(CommandResult::success());
      }});
  table.add(CommandSpec{"plugin:window|internal_toggle_maximize",
                        {},
                        [&host](const json&, const auto& caller, auto reply) {
                          AppWindow* w = host.windows->find(caller.label);
                          if (!w || !w->window) {
                            reply(CommandResult::failure("window not found: " + caller.label));
                            return;
                          }
                          if (gtk_window_is_maximized(w->window)) {
                            gtk_window_unmaximize(w->window);
                          } else {
                            gtk_window_maximize(w->window);
                          }
                          reply(CommandResult::success());
                        }});
}

}  // namespace quorvo::host
