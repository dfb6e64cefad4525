/* Drives the pointer through XTest for bench/watcher.sh:
 *   pointer-driver moves RATE SECONDS   moves the pointer RATE times a second
 *                                       for SECONDS, on absolute deadlines
 *   pointer-driver drag X Y             presses at X,Y, drags 40 pixels right
 *                                       and releases; prints "released MS",
 *                                       the monotonic clock in milliseconds
 *                                       once the server has the release. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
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
  if (!dpy || argc < 4) return 2;
  if (strcmp(argv[1], "moves") == 0) {
    const long rate = atol(argv[2]), seconds = atol(argv[3]);
    const long total = rate * seconds, step_ns = 1000000000L / rate;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 0; i < total; ++i) {
      /* right of the settings window, over no window of the program */
      XTestFakeMotionEvent(dpy, -1, 1330 + (int)(i % 250), 100 + (int)(i % 200), CurrentTime);
      XFlush(dpy);
      next.tv_nsec += step_ns;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        next.tv_sec += 1;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
    XSync(dpy, False);
    printf("moved %ld\n", total);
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
