/* The toolkit's floor for the start-up benchmark: the least a GTK program with
 * three related WebKitGTK views can do. Three hidden toplevels, one view each
 * with the toolkit's default settings, each loading a one-line page from
 * memory. Prints "BENCH loaded <label>" as each view finishes its load and
 * exits once all three have, unless started with --hold, in which case it
 * waits for SIGTERM so that its memory can be measured. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int loaded;
static gboolean hold;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer label) {
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("BENCH loaded %s\n", (const char*)label);
  fflush(stdout);
  if (++loaded == 3 && !hold) gtk_main_quit();
}

static gboolean on_term(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  static const char* const labels[] = {"main", "logs", "popup"};
  WebKitWebView* first = NULL;
  gtk_init(&argc, &argv);
  hold = argc > 1 && strcmp(argv[1], "--hold") == 0;
  for (int i = 0; i < 3; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = first ? webkit_web_view_new_with_related_view(first) : webkit_web_view_new();
    if (!first) first = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), (gpointer)labels[i]);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>floor</p>", NULL);
  }
  g_unix_signal_add(SIGTERM, on_term, NULL);
  gtk_main();
  return 0;
}
