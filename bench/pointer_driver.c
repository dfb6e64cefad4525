/* Drives and watches input through XTest and XInput2 for bench/watcher.sh:
 *   pointer-driver input KEYS SECONDS   KEYS key strokes a second (Shift,
 *                                       which types nothing) and one left
 *                                       click a second over no window, for
 *                                       SECONDS, on absolute deadlines
 *   pointer-driver listen SECONDS       the floor: a listener of the same raw
 *                                       XInput2 events the selection watcher
 *                                       takes (button and key, pressed and
 *                                       let go), reading each as it comes,
 *                                       for SECONDS; prints "events N"
 *   pointer-driver drag X Y             presses at X,Y, drags 40 pixels right
 *                                       and releases; prints "released MS",
 *                                       the monotonic clock in milliseconds
 *                                       once the server has the release. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy || argc < 3 || (strcmp(argv[1], "listen") != 0 && argc < 4)) return 2;
  if (strcmp(argv[1], "input") == 0) {
    const long rate = atol(argv[2]), seconds = atol(argv[3]);
    if (rate <= 0 || seconds <= 0) return 2;
    const long total = rate * seconds, step_ns = 1000000000L / rate;
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 0; i < total; ++i) {
      if (i % rate == 0) {
        /* right of the settings window, over no window of the program */
        XTestFakeMotionEvent(dpy, -1, 1330 + (int)(i % 250), 100 + (int)(i % 200), CurrentTime);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      }
      XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
      XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
      XFlush(dpy);
      next.tv_nsec += step_ns;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        next.tv_sec += 1;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
    XSync(dpy, False);
    printf("sent %ld\n", total);
  } else if (strcmp(argv[1], "listen") == 0) {
    int opcode, event, error;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) return 1;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    XSync(dpy, False);
    printf("listening\n");
    fflush(stdout);
    const double end = now_ms() + atof(argv[2]) * 1000;
    long events = 0;
    for (;;) {
      while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(dpy, &e.xcookie)) {
          ++events;
          XFreeEventData(dpy, &e.xcookie);
        }
      }
      const double left = end - now_ms();
      if (left <= 0) break;
      struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, (int)left + 1);
    }
    printf("events %ld\n", events);
  } else {
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    for (int i = 1; i <= 4; ++i) XTestFakeMotionEvent(dpy, -1, x + 10 * i, y, CurrentTime);
    XSync(dpy, False);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    printf("released %.3f\n", now_ms());
  }
  fflush(stdout);
  XCloseDisplay(dpy);
  return 0;
}
