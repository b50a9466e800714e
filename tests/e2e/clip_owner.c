// A GTK application that owns the clipboard with the text of a file, offered under
// every text name GTK offers (UTF8_STRING, TEXT, COMPOUND_TEXT, STRING, text/plain…),
// as an editor does after the learner's Ctrl+C. With --stall-ms N each request for the
// text is answered only after N ms (the list of names at once): an owner too slow to
// be read in full, as a busy or swapping application is. Lines in the output file:
// "<monotonic µs> ready" once it owns the clipboard, "<µs> served <target>" for each
// answer ("<µs> stalls <target>" before a stalled one), "<µs> lost" when another owner
// takes the clipboard.
//
// Usage: e2e-clip-owner --out FILE --file TEXT_FILE [--stall-ms N]
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* out;
static gchar* text;
static gsize text_length;
static int stall_ms;

static void report(const char* what, const char* detail) {
  fprintf(out, "%" G_GINT64_FORMAT " %s%s%s\n", g_get_monotonic_time(), what, detail ? " " : "",
          detail ? detail : "");
  fflush(out);
}

static void get(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer user) {
  (void)clipboard;
  (void)info;
  (void)user;
  // The whole application stands still meanwhile, as a busy one does.
  if (stall_ms > 0) {
    gchar* asked = gdk_atom_name(gtk_selection_data_get_target(data));
    report("stalls", asked);
    g_free(asked);
    g_usleep((gulong)stall_ms * 1000);
  }
  gtk_selection_data_set_text(data, text, (gint)text_length);
  gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
  report("served", name);
  g_free(name);
}

static void cleared(GtkClipboard* clipboard, gpointer user) {
  (void)clipboard;
  (void)user;
  report("lost", NULL);
}

static gboolean take(gpointer user) {
  (void)user;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
  if (gtk_clipboard_set_with_data(clipboard, entries, (guint)count, get, cleared, NULL)) {
    report("ready", NULL);
  } else {
    report("failed", NULL);
  }
  gtk_target_table_free(entries, count);
  gtk_target_list_unref(list);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const char* out_path = NULL;
  const char* file = NULL;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--out")) {
      out_path = argv[i + 1];
    } else if (!strcmp(argv[i], "--file")) {
      file = argv[i + 1];
    } else if (!strcmp(argv[i], "--stall-ms")) {
      stall_ms = atoi(argv[i + 1]);
    } else {
      fprintf(stderr, "e2e-clip-owner: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (!out_path || !file) {
    fprintf(stderr, "usage: e2e-clip-owner --out FILE --file TEXT_FILE [--stall-ms N]\n");
    return 2;
  }
  out = fopen(out_path, "a");
  if (!out || !g_file_get_contents(file, &text, &text_length, NULL)) return 1;
  gtk_init(&argc, &argv);
  g_idle_add(take, NULL);
  gtk_main();
  return 0;
}
