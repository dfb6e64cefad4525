/* A window that owns PRIMARY the way mlterm does: it takes PRIMARY at its
 * first selection and keeps it across every later one, serving whatever is
 * selected last; a plain click or a key takes the highlight away and leaves
 * PRIMARY as it was.
 *   keep-primary TITLE [INSTANCE CLASS]
 * Gestures of the left button: a drag (the release 5 pixels or more from
 * the press), a double or triple click (presses less than 400 ms apart) and
 * a Shift+click each select a new text, "<kind> <n>" (drag 1, double 2,
 * triple 3, shift 4...). Prints "ready WINDOW" once mapped, "selected TEXT
 * claimed" or "selected TEXT kept" for each selection (whether it took
 * PRIMARY for it), "cleared" when a plain click or a key took the highlight
 * away, and "lost" when another client took PRIMARY. WM_CLASS is
 * ("keep-primary", "XTerm") unless given. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Display *dpy;
static Window win;
static Atom targets, utf8;
static char text[64];
static int owner;
static int selections;

static void select_text(const char *kind, Time time) {
  snprintf(text, sizeof text, "%s %d", kind, ++selections);
  const int claim = !owner;
  if (claim) {
    XSetSelectionOwner(dpy, XA_PRIMARY, win, time);
    owner = XGetSelectionOwner(dpy, XA_PRIMARY) == win;
  }
  printf("selected %s %s\n", text, claim ? "claimed" : "kept");
  fflush(stdout);
}

static void serve(XSelectionRequestEvent *r) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xselection.type = SelectionNotify;
  e.xselection.requestor = r->requestor;
  e.xselection.selection = r->selection;
  e.xselection.target = r->target;
  e.xselection.time = r->time;
  Atom property = r->property == None ? r->target : r->property;
  if (r->target == targets) {
    Atom list[3] = {targets, utf8, XA_STRING};
    XChangeProperty(dpy, r->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, 3);
    e.xselection.property = property;
  } else if (r->target == utf8 || r->target == XA_STRING) {
    XChangeProperty(dpy, r->requestor, property, r->target, 8, PropModeReplace, (unsigned char *)text,
                    (int)strlen(text));
    e.xselection.property = property;
  }
  XSendEvent(dpy, r->requestor, False, NoEventMask, &e);
  XFlush(dpy);
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) return 2;
  dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  targets = XInternAtom(dpy, "TARGETS", False);
  utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 80, 80, 400, 200, 0, 0, 0xFFFFFF);
  XStoreName(dpy, win, argv[1]);
  XClassHint hint = {argc == 4 ? argv[2] : "keep-primary", argc == 4 ? argv[3] : "XTerm"};
  XSetClassHint(dpy, win, &hint);
  long pid = getpid();
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char *)&pid, 1);
  XWMHints wm = {.flags = InputHint, .input = True};
  XSetWMHints(dpy, win, &wm);
  XSelectInput(dpy, win, KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  XMapWindow(dpy, win);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MapNotify) break;
  }
  printf("ready %lu\n", (unsigned long)win);
  fflush(stdout);

  Time last_press = 0;
  int clicks = 0, press_x = 0, press_y = 0, selected_at_press = 0;
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    switch (e.type) {
      case ButtonPress:
        if (e.xbutton.button != Button1) break;
        clicks = last_press != 0 && e.xbutton.time - last_press < 400 ? clicks + 1 : 1;
        last_press = e.xbutton.time;
        press_x = e.xbutton.x;
        press_y = e.xbutton.y;
        selected_at_press = 1;
        if (e.xbutton.state & ShiftMask) {
          select_text("shift", e.xbutton.time);
        } else if (clicks == 2) {
          select_text("double", e.xbutton.time);
        } else if (clicks >= 3) {
          select_text("triple", e.xbutton.time);
        } else {
          selected_at_press = 0;
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button != Button1 || selected_at_press) break;
        if (abs(e.xbutton.x - press_x) >= 5 || abs(e.xbutton.y - press_y) >= 5) {
          select_text("drag", e.xbutton.time);
        } else {
          printf("cleared\n");
          fflush(stdout);
        }
        break;
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        if (IsModifierKey(sym)) break;
        printf("cleared\n");
        fflush(stdout);
        break;
      }
      case SelectionRequest:
        serve(&e.xselectionrequest);
        break;
      case SelectionClear:
        owner = 0;
        printf("lost\n");
        fflush(stdout);
        break;
      default:
        break;
    }
  }
}
