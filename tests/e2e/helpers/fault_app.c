/* An application that answers Ctrl+C badly on purpose, for the clipboard
 * soak. It shows one focused window and reads, one per line on standard
 * input, how to answer the next Ctrl+C:
 *   normal  copies "copy N" at once
 *   never   does nothing
 *   late    copies "late N" after LATE_MIN..LATE_MAX ms (past the copy's deadline)
 *   twice   copies "first N" at once and "second N" 30..300 ms later
 *   vanish  copies from a second connection, starts an INCR transfer of the
 *           text and closes that connection in the middle of it
 *   retake  copies "copy N" at once, and from then on takes CLIPBOARD back
 *           with its last copy each time its window gets the focus, as some
 *           word processors do
 *   again   copies its last copy's text again, as copying the same selection
 *           twice does (after a "retake" copy it still takes that text back
 *           at each focus)
 * Prints "ready WINDOW" once mapped, and "did MODE N" after each answer
 * ("did retake N" for each time it took its copy back; "did again N" is
 * followed by "copied MS ms after the focus"). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define LATE_MIN 420
#define LATE_MAX 850

static Display *dpy;
static Window win;
static Atom clipboard, targets, utf8, incr;
static char text[64];
static char mode[16] = "normal";
static int copies;
static int retaking; /* a copy in "retake" mode was made: take it back at each focus */
static long long focused_at; /* when the window last got the focus (ms, monotonic) */

/* One pending action: copy `pending_text` at `pending_at` (ms, monotonic). */
static long long pending_at = -1;
static char pending_text[64];
static char pending_mode[16];

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void own(Display *d, Window w, const char *what, const char *label) {
  snprintf(text, sizeof text, "%s", what);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XFlush(d);
  printf("did %s %d\n", label, copies);
  fflush(stdout);
}

static void reply(Display *d, XSelectionRequestEvent *r, Atom property) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xselection.type = SelectionNotify;
  e.xselection.requestor = r->requestor;
  e.xselection.selection = r->selection;
  e.xselection.target = r->target;
  e.xselection.property = property;
  e.xselection.time = r->time;
  XSendEvent(d, r->requestor, False, NoEventMask, &e);
  XFlush(d);
}

/* Answers TARGETS and UTF8_STRING; with `vanish`, a UTF8_STRING request gets
 * an INCR start and then the connection is closed. Returns 1 when it did. */
static int serve(Display *d, XSelectionRequestEvent *r, int vanish) {
  Atom property = r->property == None ? r->target : r->property;
  if (r->target == targets) {
    Atom list[2] = {targets, utf8};
    XChangeProperty(d, r->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, 2);
    reply(d, r, property);
  } else if (r->target == utf8 && vanish) {
    long size = (long)strlen(text);
    XChangeProperty(d, r->requestor, property, incr, 32, PropModeReplace, (unsigned char *)&size, 1);
    reply(d, r, property);
    return 1;
  } else if (r->target == utf8) {
    XChangeProperty(d, r->requestor, property, utf8, 8, PropModeReplace, (unsigned char *)text, (int)strlen(text));
    reply(d, r, property);
  } else {
    reply(d, r, None);
  }
  return 0;
}

/* The vanishing owner: a connection of its own that owns the selection and
 * is closed in the middle of the first data transfer (or after 2 s). */
static Display *d2;
static long long d2_until;

static void vanish_copy(void) {
  if (d2) XCloseDisplay(d2);
  d2 = XOpenDisplay(NULL);
  if (!d2) return;
  Window w = XCreateSimpleWindow(d2, DefaultRootWindow(d2), 0, 0, 1, 1, 0, 0, 0);
  own(d2, w, "gone", "vanish");
  d2_until = now_ms() + 2000;
}

static void vanish_events(void) {
  if (!d2) return;
  while (d2 && XPending(d2)) {
    XEvent e;
    XNextEvent(d2, &e);
    if (e.type == SelectionRequest && serve(d2, &e.xselectionrequest, 1)) {
      XCloseDisplay(d2);
      d2 = NULL;
    }
  }
  if (d2 && now_ms() > d2_until) {
    XCloseDisplay(d2);
    d2 = NULL;
  }
}

static void on_copy_key(void) {
  ++copies;
  char what[64];
  if (strcmp(mode, "never") == 0) {
    printf("did never %d\n", copies);
    fflush(stdout);
  } else if (strcmp(mode, "late") == 0) {
    snprintf(pending_text, sizeof pending_text, "late %d", copies);
    snprintf(pending_mode, sizeof pending_mode, "late");
    pending_at = now_ms() + LATE_MIN + rand() % (LATE_MAX - LATE_MIN + 1);
  } else if (strcmp(mode, "twice") == 0) {
    snprintf(what, sizeof what, "first %d", copies);
    own(dpy, win, what, "twice-1");
    snprintf(pending_text, sizeof pending_text, "second %d", copies);
    snprintf(pending_mode, sizeof pending_mode, "twice-2");
    pending_at = now_ms() + 30 + rand() % 271;
  } else if (strcmp(mode, "vanish") == 0) {
    vanish_copy();
  } else if (strcmp(mode, "retake") == 0) {
    snprintf(what, sizeof what, "copy %d", copies);
    own(dpy, win, what, "normal");
    retaking = 1;
  } else if (strcmp(mode, "again") == 0) {
    snprintf(what, sizeof what, "%s", text);
    own(dpy, win, what, "again");
    printf("copied %lld ms after the focus\n", now_ms() - focused_at);
    fflush(stdout);
  } else {
    snprintf(what, sizeof what, "copy %d", copies);
    own(dpy, win, what, "normal");
  }
}

int main(void) {
  srand((unsigned)getpid());
  dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  targets = XInternAtom(dpy, "TARGETS", False);
  utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  incr = XInternAtom(dpy, "INCR", False);
  win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 120, 0, 0, 0xFFFFFF);
  XStoreName(dpy, win, "fault app");
  XClassHint hint = {"fault-app", "FaultApp"};
  XSetClassHint(dpy, win, &hint);
  long pid = getpid();
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char *)&pid, 1);
  XWMHints wm = {.flags = InputHint, .input = True};
  XSetWMHints(dpy, win, &wm);
  XSelectInput(dpy, win, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(dpy, win);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MapNotify) break;
  }
  printf("ready %lu\n", (unsigned long)win);
  fflush(stdout);

  KeyCode c = XKeysymToKeycode(dpy, XK_c);
  char line[64];
  size_t used = 0;
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == KeyPress && e.xkey.keycode == c && (e.xkey.state & ControlMask)) on_copy_key();
      if (e.type == SelectionRequest) serve(dpy, &e.xselectionrequest, 0);
      const int activated = e.type == FocusIn && e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyPointer &&
                            e.xfocus.detail != NotifyInferior;
      if (activated) focused_at = now_ms();
      if (activated && retaking) {
        char last[64];
        snprintf(last, sizeof last, "%s", text);
        own(dpy, win, last, "retake");
      }
    }
    if (pending_at >= 0 && now_ms() >= pending_at) {
      pending_at = -1;
      own(dpy, win, pending_text, pending_mode);
    }
    vanish_events();
    struct pollfd fds[3] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}, {d2 ? ConnectionNumber(d2) : -1, POLLIN, 0}};
    poll(fds, 3, 5);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(0, line + used, sizeof line - 1 - used);
      if (n <= 0) return 0; /* the driver went away */
      used += (size_t)n;
      line[used] = '\0';
      char *nl;
      while ((nl = strchr(line, '\n'))) {
        *nl = '\0';
        snprintf(mode, sizeof mode, "%s", line);
        memmove(line, nl + 1, strlen(nl + 1) + 1);
        used = strlen(line);
      }
    }
  }
}
