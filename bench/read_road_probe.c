/* Timing probe for bench/read_road.mjs, on its own X connection:
 *   read_road_probe floor RUNS
 *     maps an already-made hidden top-level window RUNS times under the
 *     window manager and prints "floor <median ms>".
 *   read_road_probe watch WINDOW
 *     reads commands on stdin, one per line, and answers each on stdout:
 *     "press" sends Ctrl+Alt+S (letting go of Ctrl and Alt before S, as
 *     people do) and answers "mapped <ms>" once WINDOW is mapped;
 *     "copy" sends Ctrl+C and answers "copied <ms>" once CLIPBOARD changed
 *     owner; "drag X Y" drags the pointer from (X, Y) 150 pixels to the
 *     right with the left button and answers "mapped <ms> <release>" once
 *     WINDOW is mapped, timed from the button's release (<release>: the
 *     release on the monotonic clock, in ms); "floor" maps a ready hidden
 *     window of its own once and answers "floor <ms>". A wait longer than
 *     5 s answers "timeout". Other times run from the first key sent. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void key(Display *dpy, KeySym sym, Bool down) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, CurrentTime);
}

/* Waits for an event `match` accepts, up to 5 s; 1 when one came. */
static int wait_event(Display *dpy, int (*match)(const XEvent *, void *), void *data) {
  const double deadline = now_ms() + 5000;
  for (;;) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (match(&event, data)) return 1;
    }
    const double left = deadline - now_ms();
    if (left <= 0) return 0;
    struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, (int)left + 1);
  }
}

static int is_map(const XEvent *e, void *window) { return e->type == MapNotify && e->xmap.window == *(Window *)window; }
static int is_unmap(const XEvent *e, void *window) {
  return e->type == UnmapNotify && e->xunmap.window == *(Window *)window;
}
static int fixes_base;
static int is_owner_change(const XEvent *e, void *unused) {
  (void)unused;
  return e->type == fixes_base + XFixesSelectionNotify;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static Window floor_window(Display *dpy) {
  Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 360, 240, 0, 0, 0xffffff);
  XSelectInput(dpy, window, StructureNotifyMask);
  return window;
}

/* Maps the ready window and unmaps it again; the ms to its map, or -1. */
static double floor_once(Display *dpy, Window window) {
  const double start = now_ms();
  XMapWindow(dpy, window);
  XFlush(dpy);
  if (!wait_event(dpy, is_map, &window)) return -1;
  const double took = now_ms() - start;
  XUnmapWindow(dpy, window);
  XFlush(dpy);
  if (!wait_event(dpy, is_unmap, &window)) return -1;
  return took;
}

static int floor_runs(Display *dpy, int runs) {
  Window window = floor_window(dpy);
  double *times = calloc((size_t)runs, sizeof *times);
  for (int i = 0; i < runs; ++i)
    if ((times[i] = floor_once(dpy, window)) < 0) return 1;
  qsort(times, (size_t)runs, sizeof *times, by_value);
  printf("floor %.2f\n", times[runs / 2]);
  return 0;
}

static int watch(Display *dpy, Window window) {
  int error_base;
  if (!XFixesQueryExtension(dpy, &fixes_base, &error_base)) return 1;
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask);
  XSelectInput(dpy, window, StructureNotifyMask);
  Window own = None;  /* the floor's window, made on the first "floor" */
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    while (XPending(dpy)) {  // what happened meanwhile is not this command's
      XEvent stale;
      XNextEvent(dpy, &stale);
    }
    double start = now_ms();
    double released = 0;
    int got;
    const char *what;
    int drag_x, drag_y;
    if (sscanf(line, "drag %d %d", &drag_x, &drag_y) == 2) {
      XTestFakeMotionEvent(dpy, -1, drag_x, drag_y, CurrentTime);
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      XSync(dpy, False);
      for (int step = 1; step <= 10; ++step) {  // the application sees each move, as from a hand
        usleep(10000);
        XTestFakeMotionEvent(dpy, -1, drag_x + step * 15, drag_y, CurrentTime);
        XSync(dpy, False);
      }
      usleep(10000);
      start = released = now_ms();
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      XFlush(dpy);
      got = wait_event(dpy, is_map, &window);
      what = "mapped";
    } else if (strncmp(line, "floor", 5) == 0) {
      if (own == None) own = floor_window(dpy);
      const double took = floor_once(dpy, own);
      if (took < 0)
        printf("timeout\n");
      else
        printf("floor %.2f\n", took);
      fflush(stdout);
      continue;
    } else if (strncmp(line, "press", 5) == 0) {
      key(dpy, XK_Control_L, True);
      key(dpy, XK_Alt_L, True);
      key(dpy, XK_s, True);
      key(dpy, XK_Control_L, False);
      key(dpy, XK_Alt_L, False);
      key(dpy, XK_s, False);
      XFlush(dpy);
      got = wait_event(dpy, is_map, &window);
      what = "mapped";
    } else if (strncmp(line, "copy", 4) == 0) {
      key(dpy, XK_Control_L, True);
      key(dpy, XK_c, True);
      key(dpy, XK_c, False);
      key(dpy, XK_Control_L, False);
      XFlush(dpy);
      got = wait_event(dpy, is_owner_change, NULL);
      what = "copied";
    } else {
      continue;
    }
    if (got && released > 0)
      printf("%s %.2f %.3f\n", what, now_ms() - start, released);
    else if (got)
      printf("%s %.2f\n", what, now_ms() - start);
    else
      printf("timeout\n");
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char **argv) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy || argc != 3) return 2;
  if (strcmp(argv[1], "floor") == 0) return floor_runs(dpy, atoi(argv[2]));
  if (strcmp(argv[1], "watch") == 0) return watch(dpy, (Window)strtoul(argv[2], NULL, 0));
  return 2;
}
