/* Timing probe for bench/settings_window.mjs, on its own X connection:
 *   settings_window_probe WINDOW X Y W H
 *     reads "arm" lines on stdin; after each answers "armed", then waits
 *     until WINDOW is mapped and the rectangle (X, Y, W, H, in the window)
 *     shows dark text on a light ground (the page painted), polling every
 *     millisecond, and answers "mapped <ms> painted <ms>", both from the
 *     arm; "timeout" after 5 s. The window is expected hidden when armed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

static int ignore_errors(Display *dpy, XErrorEvent *event) {
  (void)dpy;
  (void)event;
  return 0;
}

/* The page's text on its light card: a few dark pixels among mostly light
 * ones. A window not yet painted shows what lay under it, which is neither. */
static int text_painted(Display *dpy, Window window, int x, int y, int w, int h) {
  XImage *image = XGetImage(dpy, window, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!image) return 0;
  long dark = 0, light = 0;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const unsigned long pixel = XGetPixel(image, i, j);
      const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      if (r < 90 && g < 90 && b < 120) ++dark;
      else if (r > 200 && g > 200 && b > 200) ++light;
    }
  }
  XDestroyImage(image);
  return dark >= 3 && light * 2 >= (long)w * h;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: settings_window_probe WINDOW X Y W H\n");
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  XSetErrorHandler(ignore_errors);
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
  XSelectInput(dpy, window, StructureNotifyMask);
  XSync(dpy, False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    if (strncmp(line, "arm", 3) != 0) continue;
    while (XPending(dpy)) {
      XEvent stale;
      XNextEvent(dpy, &stale);
    }
    const double start = now_ms();
    printf("armed\n");
    double mapped = -1;
    double painted = -1;
    while (now_ms() - start < 5000) {
      while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == MapNotify && event.xmap.window == window && mapped < 0) mapped = now_ms() - start;
      }
      if (mapped >= 0 && text_painted(dpy, window, x, y, w, h)) {
        painted = now_ms() - start;
        break;
      }
      struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, 1);
    }
    if (painted < 0) printf("timeout\n");
    else printf("mapped %.2f painted %.2f\n", mapped, painted);
  }
  XCloseDisplay(dpy);
  return 0;
}
