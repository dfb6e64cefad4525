/* Top-level X windows for the window-list tests, one per argument:
 *   TITLE|CLASS|X,Y,W,H[|FLAG,FLAG...]
 * FLAG is one of
 *   iconic     mapped minimised (WM_HINTS initial state)
 *   desktop2   put on the second desktop (_NET_WM_DESKTOP 1)
 *   utility    _NET_WM_WINDOW_TYPE_UTILITY (a tool window)
 *   transient  WM_TRANSIENT_FOR the first window
 *   unmapped   created but never mapped
 *   nopid      no _NET_WM_PID (as Mono's and Java's toolkits leave it out)
 *   leader     WM_CLIENT_LEADER the first window
 *   group      WM_HINTS's window group the first window
 *   secret     holds a password as a password manager's entry dialog shown
 *              in the clear: a click selects it (PRIMARY, taken at the
 *              click's time) and Ctrl+C copies it (CLIPBOARD); prints
 *              "selected" and "copied" when it does
 * Each window gets _NET_WM_PID (unless nopid), WM_CLASS (instance "main", the given class),
 * _NET_WM_NAME and WM_NAME. Prints "ready ID ID ..." once every mapped window
 * is viewable or iconified, then keeps the windows until standard input
 * closes. The program name the tests see is the name this file is run as. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_WINDOWS 64

static const char kSecret[] = "hunter22secret";

static Atom atom(Display *d, const char *name) { return XInternAtom(d, name, False); }

/* Hands the secret over to whoever asks for PRIMARY or CLIPBOARD. */
static void answer_request(Display *d, const XSelectionRequestEvent *request) {
  const Atom targets = atom(d, "TARGETS"), utf8 = atom(d, "UTF8_STRING");
  XSelectionEvent reply = {.type = SelectionNotify, .display = d, .requestor = request->requestor,
                           .selection = request->selection, .target = request->target,
                           .property = request->property == None ? request->target : request->property,
                           .time = request->time};
  if (request->target == targets) {
    const Atom offered[] = {targets, utf8, XA_STRING};
    XChangeProperty(d, request->requestor, reply.property, XA_ATOM, 32, PropModeReplace, (const unsigned char *)offered, 3);
  } else if (request->target == utf8 || request->target == XA_STRING) {
    XChangeProperty(d, request->requestor, reply.property, request->target, 8, PropModeReplace,
                    (const unsigned char *)kSecret, (int)strlen(kSecret));
  } else {
    reply.property = None;
  }
  XSendEvent(d, request->requestor, False, 0, (XEvent *)&reply);
  XFlush(d);
}

static void set_cardinal(Display *d, Window w, const char *name, long value) {
  XChangeProperty(d, w, atom(d, name), XA_CARDINAL, 32, PropModeReplace, (unsigned char *)&value, 1);
}

static int has_flag(const char *flags, const char *flag) {
  if (!flags) return 0;
  const size_t n = strlen(flag);
  for (const char *p = flags; (p = strstr(p, flag)) != NULL; p += n) {
    if ((p == flags || p[-1] == ',') && (p[n] == '\0' || p[n] == ',')) return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  Window windows[MAX_WINDOWS];
  int mapped[MAX_WINDOWS];
  int secret[MAX_WINDOWS];
  int count = 0;
  const Atom utf8 = atom(d, "UTF8_STRING");
  for (int i = 1; i < argc && count < MAX_WINDOWS; ++i) {
    char *copy = strdup(argv[i]);
    char *title = strtok(copy, "|");
    char *klass = strtok(NULL, "|");
    char *geometry = strtok(NULL, "|");
    char *flags = strtok(NULL, "|");
    int x = 0, y = 0, w = 200, h = 150;
    if (!title || !klass || !geometry || sscanf(geometry, "%d,%d,%d,%d", &x, &y, &w, &h) != 4) {
      fprintf(stderr, "bad window: %s\n", argv[i]);
      return 2;
    }
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, 0, 0xffffff);
    XSizeHints size = {.flags = USPosition | USSize, .x = x, .y = y, .width = w, .height = h};
    XSetWMNormalHints(d, win, &size);
    XClassHint class_hint = {.res_name = "main", .res_class = klass};
    XSetClassHint(d, win, &class_hint);
    XChangeProperty(d, win, atom(d, "_NET_WM_NAME"), utf8, 8, PropModeReplace, (unsigned char *)title,
                    (int)strlen(title));
    XChangeProperty(d, win, XA_WM_NAME, utf8, 8, PropModeReplace, (unsigned char *)title, (int)strlen(title));
    if (!has_flag(flags, "nopid")) set_cardinal(d, win, "_NET_WM_PID", getpid());
    XWMHints hints = {.flags = InputHint | StateHint, .input = True, .initial_state = NormalState};
    if (has_flag(flags, "iconic")) hints.initial_state = IconicState;
    if (has_flag(flags, "group") && count > 0) {
      hints.flags |= WindowGroupHint;
      hints.window_group = windows[0];
    }
    if (has_flag(flags, "leader") && count > 0)
      XChangeProperty(d, win, atom(d, "WM_CLIENT_LEADER"), XA_WINDOW, 32, PropModeReplace, (unsigned char *)&windows[0], 1);
    secret[count] = has_flag(flags, "secret");
    if (secret[count]) XSelectInput(d, win, KeyPressMask | ButtonPressMask);
    XSetWMHints(d, win, &hints);
    if (has_flag(flags, "desktop2")) set_cardinal(d, win, "_NET_WM_DESKTOP", 1);
    if (has_flag(flags, "utility")) {
      Atom type = atom(d, "_NET_WM_WINDOW_TYPE_UTILITY");
      XChangeProperty(d, win, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace, (unsigned char *)&type, 1);
    }
    if (has_flag(flags, "transient") && count > 0) XSetTransientForHint(d, win, windows[0]);
    mapped[count] = !has_flag(flags, "unmapped");
    if (mapped[count]) XMapWindow(d, win);
    windows[count++] = win;
    free(copy);
  }
  XSync(d, False);

  /* Ready once the window manager manages every mapped window: it lists the
   * window in _NET_CLIENT_LIST (viewable, iconified or on another desktop). */
  const Atom client_list = atom(d, "_NET_CLIENT_LIST");
  for (int tries = 0; tries < 500; ++tries) {
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char *data = NULL;
    int managed = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), client_list, 0, 4096, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success && data) {
      const unsigned long *list = (const unsigned long *)data;
      for (int i = 0; i < count; ++i) {
        if (!mapped[i]) continue;
        for (unsigned long j = 0; j < items; ++j) {
          if (list[j] == windows[i]) {
            ++managed;
            break;
          }
        }
      }
      XFree(data);
    }
    int wanted = 0;
    for (int i = 0; i < count; ++i) wanted += mapped[i];
    if (managed == wanted) break;
    usleep(20000);
  }
  printf("ready");
  for (int i = 0; i < count; ++i) printf(" %lu", windows[i]);
  printf("\n");
  fflush(stdout);

  struct pollfd input = {.fd = 0, .events = POLLIN};
  for (;;) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      int index = -1;
      for (int i = 0; i < count; ++i) {
        if (windows[i] == event.xany.window) index = i;
      }
      if (event.type == SelectionRequest) {
        answer_request(d, &event.xselectionrequest);
      } else if (index >= 0 && secret[index] && event.type == ButtonPress) {
        XSetSelectionOwner(d, XA_PRIMARY, windows[index], event.xbutton.time);
        printf("selected\n");
        fflush(stdout);
      } else if (index >= 0 && secret[index] && event.type == KeyPress && (event.xkey.state & ControlMask) &&
                 XLookupKeysym(&event.xkey, 0) == XK_c) {
        XSetSelectionOwner(d, atom(d, "CLIPBOARD"), windows[index], event.xkey.time);
        printf("copied\n");
        fflush(stdout);
      }
    }
    struct pollfd fds[2] = {input, {.fd = ConnectionNumber(d), .events = POLLIN}};
    if (poll(fds, 2, -1) < 0) break;
    if (fds[0].revents) {
      char buffer[64];
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
