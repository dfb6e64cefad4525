/* A CLIPBOARD owner that hands its text over slowly on purpose: UTF8_STRING
 * is sent as an INCR transfer of TOTAL bytes (default 3200), 16 bytes a
 * chunk, each chunk 50 ms after the requestor asked for it, so the whole
 * transfer takes about ten seconds while never stalling. Prints "owned"
 * once it owns CLIPBOARD and "done" after the last chunk of a transfer;
 * runs until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CHUNK 16

int main(int argc, char **argv) {
  const long total = argc > 1 ? atol(argv[1]) : 3200;
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XSetSelectionOwner(d, clipboard, win, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != win) return 1;
  printf("owned\n");
  fflush(stdout);
  Window requestor = None;
  Atom property = None;
  long sent = 0;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) {
      XSelectionRequestEvent *r = &e.xselectionrequest;
      XEvent reply = {0};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r->requestor;
      reply.xselection.selection = r->selection;
      reply.xselection.target = r->target;
      reply.xselection.time = r->time;
      reply.xselection.property = r->property;
      if (r->target == targets) {
        Atom offered[2] = {targets, utf8};
        XChangeProperty(d, r->requestor, r->property, XA_ATOM, 32, PropModeReplace, (unsigned char *)offered, 2);
      } else if (r->target == utf8 && requestor == None) {
        XSelectInput(d, r->requestor, PropertyChangeMask);
        XChangeProperty(d, r->requestor, r->property, incr, 32, PropModeReplace, (unsigned char *)&total, 1);
        requestor = r->requestor;
        property = r->property;
        sent = 0;
      } else {
        reply.xselection.property = None;
      }
      XSendEvent(d, r->requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
               e.xproperty.state == PropertyDelete) {
      usleep(50 * 1000);
      char chunk[CHUNK];
      const long n = total - sent < CHUNK ? total - sent : CHUNK;
      memset(chunk, 'x', sizeof chunk);
      XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace, (unsigned char *)chunk, (int)n);
      XFlush(d);
      sent += n;
      if (n == 0) {
        XSelectInput(d, requestor, NoEventMask);
        requestor = None;
        printf("done\n");
        fflush(stdout);
      }
    }
  }
}
