// A stand-in for the application the learner types in: one window with an entry
// (or a text view) holding the given text and selection. It reports to a folder
// that the test reads:
//   text    the whole current text, rewritten on every change
//   events  one line per event, "<monotonic µs> <what> …": ready, key-press,
//           key-release (with the key name and the modifier state), changed
//           (with the text's length), paste-delayed, paste, clipboard-owner
//           (each change of the CLIPBOARD selection's owner, as XFixes tells it)
// With --paste-delay N a Ctrl+V is held back N ms before the widget pastes (as of the
// key press: its request is dated with the press's time); with
// --paste-late N the first Ctrl+V pastes N ms later from a timer, as an application that
// defers the work does (outside the key's handler the toolkit dates its request with the
// server's time when it asks), and later ones at once; with
// --ignore-paste Ctrl+V does nothing at all (an application that takes no paste); with
// --ignore-paste-once only the first Ctrl+V does nothing (the program's), later ones
// paste (the learner's own). With --copy-delay N a Ctrl+C copies N ms later, from a
// timer rather than the key handler, so that the toolkit dates the copy when it is made
// (events copy-delayed, then copy).
// With --grab KEY it shows no window and holds Ctrl+Shift+KEY grabbed on the root
// window instead, as another program that got the hotkey first would.
// With --helper-clipboard (entry only) a second process of its own, on its own X
// connection, does the clipboard for it, as Wine's desktop process does for Windows
// programs: Ctrl+C hands the selection to the helper, which owns the clipboard;
// Ctrl+V asks the helper, which reads the clipboard and hands the text back
// (events copy-helper, paste-helper, then paste).
//
// Usage: e2e-target --out DIR [--title T] [--text S] [--select A:B|all|none]
//                   [--view entry|text] [--paste-delay MS] [--ignore-paste]
//                   [--ignore-paste-once] [--copy-delay MS] [--paste-late MS]
//                   [--at X,Y] [--grab KEY] [--helper-clipboard]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* out_dir = ".";
static GtkWidget* editor;
static gboolean text_view;
static int paste_delay_ms;
static int copy_delay_ms;
static int paste_late_ms;
static gboolean ignore_paste;
static gboolean ignore_paste_once;
static int select_start = 0, select_end = -1;
static gboolean select_none;
static gboolean reported_ready;
// The helper's pipes: commands to it, answers from it (-1: no helper).
static int helper_commands = -1, helper_answers = -1;

static void report(const char* format, ...) G_GNUC_PRINTF(1, 2);

static void report(const char* format, ...) {
  char* path = g_build_filename(out_dir, "events", NULL);
  va_list args;
  va_start(args, format);
  char* what = g_strdup_vprintf(format, args);
  va_end(args);
  char* line = g_strdup_printf("%" G_GINT64_FORMAT " %s\n", g_get_monotonic_time(), what);
  // One write per line on an O_APPEND descriptor: a reader never sees half a line.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    if (write(fd, line, strlen(line)) < 0) perror("events");
    close(fd);
  }
  g_free(line);
  g_free(what);
  g_free(path);
}

static char* current_text(void) {
  if (!text_view) return g_strdup(gtk_entry_get_text(GTK_ENTRY(editor)));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  return gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
}

static void write_text(void) {
  char* text = current_text();
  char* path = g_build_filename(out_dir, "text", NULL);
  char* temporary = g_strconcat(path, ".new", NULL);
  // Written aside and renamed, so that the test reads the old or the new text whole.
  if (g_file_set_contents(temporary, text, -1, NULL)) g_rename(temporary, path);
  report("changed %ld", (long)g_utf8_strlen(text, -1));
  g_free(temporary);
  g_free(path);
  g_free(text);
}

static void select_region(void) {
  if (select_none) {
    if (text_view) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      gtk_text_buffer_place_cursor(buffer, &end);
    } else {
      gtk_editable_set_position(GTK_EDITABLE(editor), -1);
    }
    return;
  }
  if (text_view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_offset(buffer, &a, select_start);
    gtk_text_buffer_get_iter_at_offset(buffer, &b, select_end);
    gtk_text_buffer_select_range(buffer, &a, &b);
  } else {
    gtk_editable_select_region(GTK_EDITABLE(editor), select_start, select_end);
  }
}

// A busy application handles the Ctrl+V late, as the event it was: the held key press
// is handled again then, so that the toolkit dates its clipboard request with that
// press's time, as it would after a busy spell.
static GdkEvent* held_paste;
static gboolean replaying;

static gboolean delayed_paste(gpointer data) {
  (void)data;
  report("paste");
  replaying = TRUE;
  gtk_main_do_event(held_paste);
  replaying = FALSE;
  gdk_event_free(held_paste);
  held_paste = NULL;
  return G_SOURCE_REMOVE;
}

static gboolean delayed_copy(gpointer data) {
  (void)data;
  if (text_view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
    gtk_text_buffer_copy_clipboard(buffer, gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  } else {
    gtk_editable_copy_clipboard(GTK_EDITABLE(editor));
  }
  report("copy");
  return G_SOURCE_REMOVE;
}

static gboolean late_paste(gpointer data) {
  (void)data;
  report("paste");
  g_signal_emit_by_name(editor, "paste-clipboard");
  return G_SOURCE_REMOVE;
}

// ---- the helper process that does the clipboard (--helper-clipboard) ----

static void write_all(int fd, const void* data, size_t size) {
  const char* p = data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return;
    p += n;
    size -= (size_t)n;
  }
}

static int read_all(int fd, void* data, size_t size) {
  char* p = data;
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) return 0;
    p += n;
    size -= (size_t)n;
  }
  return 1;
}

// Commands: 'c' + 32-bit length + text (own the clipboard with it), 'v' (read the
// clipboard's text and answer 32-bit length + text).
static void helper_main(int commands, int answers) {
  Display* d = XOpenDisplay(NULL);
  if (!d) _exit(1);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom targets = XInternAtom(d, "TARGETS", False);
  Atom property = XInternAtom(d, "E2E_HELPER", False);
  char* owned = NULL;
  uint32_t owned_size = 0;
  XSync(d, False);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == SelectionRequest) {
        XSelectionRequestEvent* r = &event.xselectionrequest;
        XSelectionEvent notify;
        memset(&notify, 0, sizeof notify);
        notify.type = SelectionNotify;
        notify.requestor = r->requestor;
        notify.selection = r->selection;
        notify.target = r->target;
        notify.time = r->time;
        notify.property = None;
        Atom prop = r->property != None ? r->property : r->target;
        if (owned && r->target == targets) {
          Atom list[2] = {targets, utf8};
          XChangeProperty(d, r->requestor, prop, XA_ATOM, 32, PropModeReplace, (unsigned char*)list,
                          2);
          notify.property = prop;
        } else if (owned && r->target == utf8) {
          XChangeProperty(d, r->requestor, prop, utf8, 8, PropModeReplace, (unsigned char*)owned,
                          (int)owned_size);
          notify.property = prop;
        }
        XSendEvent(d, r->requestor, False, NoEventMask, (XEvent*)&notify);
        XFlush(d);
      } else if (event.type == SelectionClear) {
        free(owned);
        owned = NULL;
      } else if (event.type == SelectionNotify) {
        uint32_t size = 0;
        unsigned char* data = NULL;
        if (event.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                             &count, &after, &data);
          size = data ? (uint32_t)count : 0;
        }
        write_all(answers, &size, sizeof size);
        if (size) write_all(answers, data, size);
        if (data) XFree(data);
      }
    }
    struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {commands, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0) continue;
    if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
    char command = 0;
    if (!read_all(commands, &command, 1)) _exit(0);
    if (command == 'c') {
      uint32_t size = 0;
      if (!read_all(commands, &size, sizeof size)) _exit(0);
      free(owned);
      owned = malloc(size + 1);
      if (!read_all(commands, owned, size)) _exit(0);
      owned_size = size;
      XSetSelectionOwner(d, clipboard, w, CurrentTime);
      XFlush(d);
    } else if (command == 'v') {
      XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
      XFlush(d);
    }
  }
}

static gboolean helper_answered(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  uint32_t size = 0;
  if (!read_all(fd, &size, sizeof size)) return G_SOURCE_REMOVE;
  char* text = g_malloc0(size + 1);
  if (size && !read_all(fd, text, size)) {
    g_free(text);
    return G_SOURCE_REMOVE;
  }
  report("paste");
  GtkEditable* editable = GTK_EDITABLE(editor);
  gtk_editable_delete_selection(editable);
  int position = gtk_editable_get_position(editable);
  gtk_editable_insert_text(editable, text, (int)size, &position);
  gtk_editable_set_position(editable, position);
  g_free(text);
  return G_SOURCE_CONTINUE;
}

static void start_helper(void) {
  int commands[2], answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(commands[1]);
    close(answers[0]);
    helper_main(commands[0], answers[1]);
    _exit(0);
  }
  close(commands[0]);
  close(answers[1]);
  helper_commands = commands[1];
  helper_answers = answers[0];
}

// Ctrl+C and Ctrl+V go to the helper; answers whether the key was handled.
static gboolean helper_key(guint key) {
  if (key == GDK_KEY_c) {
    int start = 0, end = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(editor), &start, &end)) return TRUE;
    char* text = gtk_editable_get_chars(GTK_EDITABLE(editor), start, end);
    uint32_t size = (uint32_t)strlen(text);
    write_all(helper_commands, "c", 1);
    write_all(helper_commands, &size, sizeof size);
    write_all(helper_commands, text, size);
    g_free(text);
    report("copy-helper");
    return TRUE;
  }
  if (key == GDK_KEY_v) {
    write_all(helper_commands, "v", 1);
    report("paste-helper");
    return TRUE;
  }
  return FALSE;
}

static const char* modifiers(GdkModifierType state, char* buffer, size_t size) {
  snprintf(buffer, size, "%s%s%s%s", state & GDK_CONTROL_MASK ? "C" : "",
           state & GDK_SHIFT_MASK ? "S" : "", state & GDK_MOD1_MASK ? "A" : "",
           state & GDK_SUPER_MASK || state & GDK_MOD4_MASK ? "W" : "");
  if (!buffer[0]) snprintf(buffer, size, "-");
  return buffer;
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)widget;
  (void)data;
  if (replaying) return FALSE;
  char mods[8];
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  report("%s %s %s", event->type == GDK_KEY_PRESS ? "key-press" : "key-release", name ? name : "?",
         modifiers(event->state, mods, sizeof mods));
  if (event->type == GDK_KEY_PRESS && helper_commands >= 0 && event->state & GDK_CONTROL_MASK &&
      helper_key(gdk_keyval_to_lower(event->keyval))) {
    return TRUE;
  }
  if (event->type == GDK_KEY_PRESS && (ignore_paste || ignore_paste_once) &&
      event->state & GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) {
    ignore_paste_once = FALSE;
    report("paste-ignored");
    return TRUE;
  }
  if (event->type == GDK_KEY_PRESS && copy_delay_ms > 0 && event->state & GDK_CONTROL_MASK &&
      gdk_keyval_to_lower(event->keyval) == GDK_KEY_c) {
    report("copy-delayed %d", copy_delay_ms);
    g_timeout_add(copy_delay_ms, delayed_copy, NULL);
    return TRUE;
  }
  if (event->type == GDK_KEY_PRESS && paste_late_ms > 0 && event->state & GDK_CONTROL_MASK &&
      gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) {
    report("paste-late %d", paste_late_ms);
    g_timeout_add(paste_late_ms, late_paste, NULL);
    paste_late_ms = 0;
    return TRUE;
  }
  if (event->type == GDK_KEY_PRESS && paste_delay_ms > 0 && event->state & GDK_CONTROL_MASK &&
      gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) {
    report("paste-delayed %d", paste_delay_ms);
    if (held_paste) return TRUE;
    held_paste = gdk_event_copy((GdkEvent*)event);
    g_timeout_add(paste_delay_ms, delayed_paste, NULL);
    return TRUE;
  }
  return FALSE;
}

static void on_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer data) {
  (void)clipboard;
  (void)event;
  (void)data;
  report("clipboard-owner");
}

static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  if (!reported_ready) {
    reported_ready = TRUE;
    select_region();
    report("ready");
  } else {
    report("focus-in");
  }
  return FALSE;
}

static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  report("focus-out");
  return FALSE;
}

// Every CapsLock/NumLock variant, as a desktop's hotkey would be held.
static int grab(const char* key) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  if (!code) {
    fprintf(stderr, "e2e-target: unknown key %s\n", key);
    return 2;
  }
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (size_t i = 0; i < G_N_ELEMENTS(locks); ++i) {
    XGrabKey(display, code, ControlMask | ShiftMask | locks[i], DefaultRootWindow(display), True,
             GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  report("ready");
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  const char* title = "e2e-target";
  const char* text = "";
  const char* selection = "all";
  const char* view = "entry";
  const char* grab_key = NULL;
  int x = 100, y = 300;
  for (int i = 1; i < argc; i += 2) {
    if (!strcmp(argv[i], "--ignore-paste")) {
      ignore_paste = TRUE;
      --i;
      continue;
    }
    if (!strcmp(argv[i], "--ignore-paste-once")) {
      ignore_paste_once = TRUE;
      --i;
      continue;
    }
    if (!strcmp(argv[i], "--helper-clipboard")) {
      helper_commands = 0;  // started below, before the toolkit connects
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "e2e-target: %s needs a value\n", argv[i]);
      return 2;
    }
    if (!strcmp(argv[i], "--out"))
      out_dir = argv[i + 1];
    else if (!strcmp(argv[i], "--title"))
      title = argv[i + 1];
    else if (!strcmp(argv[i], "--text"))
      text = argv[i + 1];
    else if (!strcmp(argv[i], "--select"))
      selection = argv[i + 1];
    else if (!strcmp(argv[i], "--view"))
      view = argv[i + 1];
    else if (!strcmp(argv[i], "--paste-delay"))
      paste_delay_ms = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--copy-delay"))
      copy_delay_ms = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--paste-late"))
      paste_late_ms = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--grab"))
      grab_key = argv[i + 1];
    else if (!strcmp(argv[i], "--at") && sscanf(argv[i + 1], "%d,%d", &x, &y) == 2)
      continue;
    else {
      fprintf(stderr, "e2e-target: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (helper_commands == 0) start_helper();
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (helper_answers >= 0) g_unix_fd_add(helper_answers, G_IO_IN, helper_answered, NULL);
  if (grab_key) return grab(grab_key);
  // The focus alone must not change the selection the test set.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, NULL);

  const long length = g_utf8_strlen(text, -1);
  if (!strcmp(selection, "none")) {
    select_none = TRUE;
  } else if (!strcmp(selection, "all")) {
    select_start = 0;
    select_end = (int)length;
  } else if (sscanf(selection, "%d:%d", &select_start, &select_end) != 2) {
    fprintf(stderr, "e2e-target: bad selection %s\n", selection);
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
  gtk_window_move(GTK_WINDOW(window), x, y);
  text_view = !strcmp(view, "text");
  if (text_view) {
    editor = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
    gtk_text_buffer_set_text(buffer, text, -1);
    g_signal_connect_swapped(buffer, "changed", G_CALLBACK(write_text), NULL);
  } else {
    editor = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(editor), text);
    g_signal_connect_swapped(editor, "changed", G_CALLBACK(write_text), NULL);
  }
  gtk_container_add(GTK_CONTAINER(window), editor);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(editor, "focus-in-event", G_CALLBACK(on_focus_in), NULL);
  g_signal_connect(editor, "focus-out-event", G_CALLBACK(on_focus_out), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                   G_CALLBACK(on_owner_change), NULL);
  write_text();
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(editor);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
