// Desktop clipboard tools as desktops run them.
//
// By default a clipboard history tool (GPaste, Klipper, CopyQ, clipit): it reads the
// clipboard's text at once whenever the clipboard gets a new owner. Each read is one
// line in the output file, "<monotonic µs> read <bytes>", after a first line
// "<µs> ready".
//
// With --take-over, a history that takes every copy over (as GPaste can): after each
// read it owns the clipboard itself and serves the text it read, as UTF8_STRING
// ("<µs> took <bytes>").
//
// With --manager, a clipboard manager as Xfce's, MATE's and Cinnamon's work: it owns
// CLIPBOARD_MANAGER; asked to save (SAVE_TARGETS), it converts every listed target in
// one MULTIPLE request, then owns the clipboard and serves what it saved. A refused
// MULTIPLE is a failed save, answered as one. Lines: "<µs> ready", "<µs> saved <n>",
// "<µs> save-failed".
//
// Usage: e2e-clip-history --out FILE [--manager | --take-over]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static FILE* out;

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

#define MAX_SAVED 64

struct saved {
  Atom target;
  Atom type;
  int format;
  unsigned char* data;
  unsigned long count;
};

static Display* d;
static Window w;
static Atom clipboard, manager, save_targets, targets, multiple, atom_pair, pairs_property;
static struct saved saved[MAX_SAVED];
static int saved_count;

static void reply(const XSelectionRequestEvent* request, Atom property) {
  XSelectionEvent notify;
  memset(&notify, 0, sizeof notify);
  notify.type = SelectionNotify;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = property;
  notify.time = request->time;
  XSendEvent(d, request->requestor, False, NoEventMask, (XEvent*)&notify);
  XFlush(d);
}

static void serve(const XSelectionRequestEvent* request) {
  Atom property = request->property != None ? request->property : request->target;
  if (request->target == targets) {
    Atom list[MAX_SAVED + 1];
    list[0] = targets;
    for (int k = 0; k < saved_count; ++k) list[k + 1] = saved[k].target;
    XChangeProperty(d, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)list, saved_count + 1);
    reply(request, property);
    return;
  }
  for (int k = 0; k < saved_count; ++k) {
    if (saved[k].target != request->target) continue;
    XChangeProperty(d, request->requestor, property, saved[k].type, saved[k].format,
                    PropModeReplace, saved[k].data, (int)saved[k].count);
    reply(request, property);
    return;
  }
  reply(request, None);
}

// One MULTIPLE conversion of the listed targets; the answers land in properties of
// our own window. Small content only (no increments).
static int fetch_all(const Atom* wanted, int count) {
  long pairs[2 * MAX_SAVED];
  for (int k = 0; k < count; ++k) {
    char name[32];
    snprintf(name, sizeof name, "E2E_MANAGER_%d", k);
    pairs[2 * k] = (long)wanted[k];
    pairs[2 * k + 1] = (long)XInternAtom(d, name, False);
  }
  XChangeProperty(d, w, pairs_property, atom_pair, 32, PropModeReplace, (unsigned char*)pairs,
                  2 * count);
  XConvertSelection(d, clipboard, multiple, pairs_property, w, CurrentTime);
  XFlush(d);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionRequest) {
      reply(&event.xselectionrequest, None);
      continue;
    }
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == None) return 0;
    break;
  }
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = NULL;
  XGetWindowProperty(d, w, pairs_property, 0, 4 * MAX_SAVED, True, AnyPropertyType, &type, &format,
                     &n, &after, &data);
  long* answered = (long*)data;
  for (int k = 0; k < saved_count; ++k) XFree(saved[k].data);
  saved_count = 0;
  for (unsigned long k = 0; data && k + 1 < n && saved_count < MAX_SAVED; k += 2) {
    if (answered[k] == None) continue;
    struct saved* s = &saved[saved_count];
    if (XGetWindowProperty(d, w, (Atom)answered[k + 1], 0, 1 << 22, True, AnyPropertyType, &s->type,
                           &s->format, &s->count, &after, &s->data) != Success ||
        !s->data) {
      continue;
    }
    s->target = (Atom)answered[k];
    ++saved_count;
  }
  if (data) XFree(data);
  return 1;
}

static void save(const XSelectionRequestEvent* request) {
  Atom wanted[MAX_SAVED];
  int count = 0;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = NULL;
  if (request->property != None &&
      XGetWindowProperty(d, request->requestor, request->property, 0, MAX_SAVED, False, XA_ATOM,
                         &type, &format, &n, &after, &data) == Success &&
      data) {
    for (unsigned long k = 0; k < n && count < MAX_SAVED; ++k) wanted[count++] = ((Atom*)data)[k];
  }
  if (data) XFree(data);
  if (!fetch_all(wanted, count)) {
    fprintf(out, "%lld save-failed\n", now_us());
    fflush(out);
    reply(request, None);
    return;
  }
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  fprintf(out, "%lld saved %d\n", now_us(), saved_count);
  fflush(out);
  reply(request, request->property);
}

static void run_manager(void) {
  manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  targets = XInternAtom(d, "TARGETS", False);
  multiple = XInternAtom(d, "MULTIPLE", False);
  atom_pair = XInternAtom(d, "ATOM_PAIR", False);
  pairs_property = XInternAtom(d, "E2E_MANAGER_PAIRS", False);
  XSetSelectionOwner(d, manager, w, CurrentTime);
  XSync(d, False);
  fprintf(out, "%lld ready\n", now_us());
  fflush(out);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent* request = &event.xselectionrequest;
    if (request->selection == manager && request->target == save_targets) {
      save(request);
    } else if (request->selection == clipboard) {
      serve(request);
    } else {
      reply(request, None);
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "--out") != 0) {
    fprintf(stderr, "usage: e2e-clip-history --out FILE [--manager | --take-over]\n");
    return 2;
  }
  out = fopen(argv[2], "a");
  d = XOpenDisplay(NULL);
  if (!out || !d) {
    fprintf(stderr, "e2e-clip-history: cannot start\n");
    return 1;
  }
  w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(d, "CLIPBOARD", False);
  if (argc == 4 && strcmp(argv[3], "--manager") == 0) {
    run_manager();
    return 0;
  }

  const int take_over = argc == 4 && strcmp(argv[3], "--take-over") == 0;
  targets = XInternAtom(d, "TARGETS", False);
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return 1;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom property = XInternAtom(d, "E2E_HISTORY", False);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  fprintf(out, "%lld ready\n", now_us());
  fflush(out);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == event_base + XFixesSelectionNotify) {
      XFixesSelectionNotifyEvent* notify = (XFixesSelectionNotifyEvent*)&event;
      if (notify->owner != None && notify->owner != w) {
        XConvertSelection(d, clipboard, utf8, property, w, notify->selection_timestamp);
        XFlush(d);
      }
    } else if (event.type == SelectionNotify && event.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = NULL;
      XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      fprintf(out, "%lld read %lu\n", now_us(), count);
      fflush(out);
      if (!take_over || !data) {
        if (data) XFree(data);
        continue;
      }
      // Served from here on as the clipboard's text.
      for (int k = 0; k < saved_count; ++k) XFree(saved[k].data);
      saved[0] = (struct saved){utf8, type, format, data, count};
      saved_count = 1;
      XSetSelectionOwner(d, clipboard, w, CurrentTime);
      if (XGetSelectionOwner(d, clipboard) == w) {
        fprintf(out, "%lld took %lu\n", now_us(), count);
        fflush(out);
      }
    } else if (event.type == SelectionRequest) {
      if (event.xselectionrequest.selection == clipboard) {
        serve(&event.xselectionrequest);
      } else {
        reply(&event.xselectionrequest, None);
      }
    }
  }
}
