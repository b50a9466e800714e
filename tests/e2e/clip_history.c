// A clipboard history tool as desktops run them (GPaste, Klipper, CopyQ, clipit):
// it reads the clipboard's text at once whenever the clipboard gets a new owner.
// Each read is one line in the output file, "<monotonic µs> read <bytes>", after a
// first line "<µs> ready".
//
// Usage: e2e-clip-history --out FILE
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

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "--out") != 0) {
    fprintf(stderr, "usage: e2e-clip-history --out FILE\n");
    return 2;
  }
  out = fopen(argv[2], "a");
  Display* d = XOpenDisplay(NULL);
  if (!out || !d) {
    fprintf(stderr, "e2e-clip-history: cannot start\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return 1;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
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
      if (data) XFree(data);
    }
  }
}
