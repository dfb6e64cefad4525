/* The pixel probe of bench/snip.mjs: when a snip's frozen picture is on
 * screen, read from the screen itself.
 *
 * The root window is painted one solid colour (the "base"), so every
 * monitor shows it wherever no window is. A snip's overlay shows the frozen
 * screen dimmed: the base colour, darker, its channels in the same order.
 * The bench changes the base between snips, so a picture left from an
 * earlier snip (the other base, dimmed) does not count as shown.
 * The probe watches one point of each monitor, read with XGetImage about
 * every millisecond, and counts a point shown once it holds such a colour;
 * it also keeps every other colour a point held on the way (a black or a
 * white frame before the picture, say).
 *
 * Arguments: x,y of each point (root coordinates). Reads lines on stdin:
 *   key      sends the grab shortcut (Ctrl+Alt+G) through XTest and times
 *            from the press;
 *   run ARGS starts ARGS (e.g. flameshot gui) and times from the start;
 *   gone     waits until every point shows the base again (the snip closed);
 *   end      ends the program `run` started last if it still runs
 *            (answers "ended");
 *   esc      sends Esc through XTest;
 *   base RRGGBB paints the root that colour (answers "based").
 * Prints "shown <ms> <colours>" once every point is shown (the colours each
 * point held before it, "-" for none, as rrggbb/rrggbb..., points apart by
 * commas), "timeout <colours>" after 20 s, either followed by when the
 * timing began (ms on the monotonic clock, the program's stage clock),
 * "gone <ms>", and "ready" once the root is painted. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { kMostPoints = 8, kMostSeen = 12 };
static unsigned long base = 0xe67828; /* an orange no overlay or tool draws by itself */

static Display *dpy;
static pid_t started_child; /* the last program `run` started */
static Window root;
static int points = 0;
static int xs[kMostPoints], ys[kMostPoints];

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static unsigned long pixel_at(int x, int y) {
  XImage *image = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

/* The base, dimmed: each of its strong channels (60 and above) between a
 * fifth and 92 % of the base's, the channels in the base's order. */
static int is_picture(unsigned long pixel) {
  int got[3], want[3];
  for (int c = 0; c < 3; c++) {
    got[c] = (pixel >> (16 - 8 * c)) & 0xff;
    want[c] = (base >> (16 - 8 * c)) & 0xff;
  }
  for (int c = 0; c < 3; c++) {
    if (want[c] >= 60 && (got[c] * 100 > want[c] * 92 || got[c] * 5 < want[c])) return 0;
    for (int d = 0; d < 3; d++)
      if (want[c] > want[d] && got[c] <= got[d]) return 0;
  }
  return 1;
}

static void key(KeySym sym, int with_chord) {
  const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L), alt = XKeysymToKeycode(dpy, XK_Alt_L);
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (with_chord) {
    XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
  }
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (with_chord) {
    XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
    XTestFakeKeyEvent(dpy, control, False, CurrentTime);
  }
  XFlush(dpy);
}

static void watch(double started) {
  unsigned long seen[kMostPoints][kMostSeen];
  int counts[kMostPoints] = {0};
  int shown[kMostPoints] = {0};
  for (;;) {
    int all = 1;
    for (int i = 0; i < points; i++) {
      if (shown[i]) continue;
      const unsigned long pixel = pixel_at(xs[i], ys[i]);
      if (is_picture(pixel)) {
        shown[i] = 1;
        continue;
      }
      all = 0;
      if (pixel != base && counts[i] < kMostSeen && (counts[i] == 0 || seen[i][counts[i] - 1] != pixel))
        seen[i][counts[i]++] = pixel;
    }
    const double elapsed = now_ms() - started;
    if (all || elapsed > 20000) {
      printf(all ? "shown %.1f " : "timeout ", elapsed);
      for (int i = 0; i < points; i++) {
        if (i) putchar(',');
        if (counts[i] == 0) putchar('-');
        for (int k = 0; k < counts[i]; k++) printf("%s%06lx", k ? "/" : "", seen[i][k]);
      }
      printf(" %.3f\n", started);
      fflush(stdout);
      return;
    }
    usleep(500);
  }
}

int main(int argc, char **argv) {
  dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  root = DefaultRootWindow(dpy);
  for (int i = 1; i < argc && points < kMostPoints; i++)
    if (sscanf(argv[i], "%d,%d", &xs[points], &ys[points]) == 2) points++;
  XSetWindowBackground(dpy, root, base);
  XClearWindow(dpy, root);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);

  char line[1024];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = 0;
    if (strcmp(line, "key") == 0) {
      const double started = now_ms();
      key(XK_g, 1);
      watch(started);
    } else if (strncmp(line, "run ", 4) == 0) {
      char *args[32];
      int n = 0;
      for (char *word = strtok(line + 4, " "); word && n < 31; word = strtok(NULL, " ")) args[n++] = word;
      args[n] = NULL;
      pid_t child;
      const double started = now_ms();
      if (posix_spawnp(&child, args[0], NULL, NULL, args, environ) == 0) {
        started_child = child;
      } else {
        printf("failed to start %s\n", args[0]);
        fflush(stdout);
        continue;
      }
      watch(started);
    } else if (strncmp(line, "base ", 5) == 0) {
      base = strtoul(line + 5, NULL, 16) & 0xffffff;
      XSetWindowBackground(dpy, root, base);
      XClearWindow(dpy, root);
      XSync(dpy, False);
      printf("based\n");
      fflush(stdout);
    } else if (strcmp(line, "end") == 0) {
      /* The program `run` started, if it is still there (a tool left behind
       * by a failed sample): ended, and waited for 2 s at most. */
      if (started_child > 0 && waitpid(started_child, NULL, WNOHANG) == 0) {
        kill(started_child, SIGTERM);
        for (int waited = 0; waited < 200 && waitpid(started_child, NULL, WNOHANG) == 0; waited++) usleep(10000);
      }
      started_child = 0;
      printf("ended\n");
      fflush(stdout);
    } else if (strcmp(line, "esc") == 0) {
      key(XK_Escape, 0);
    } else if (strcmp(line, "gone") == 0) {
      const double started = now_ms();
      for (;;) {
        int all = 1;
        for (int i = 0; i < points && all; i++) all = pixel_at(xs[i], ys[i]) == base;
        if (all || now_ms() - started > 20000) break;
        usleep(2000);
      }
      printf(now_ms() - started > 20000 ? "timeout\n" : "gone %.1f\n", now_ms() - started);
      fflush(stdout);
    }
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
  }
  return 0;
}
