/* A small clipboard manager speaking the freedesktop clipboard-manager
 * protocol, for the exit hand-over test. It owns CLIPBOARD_MANAGER; when a
 * client asks it to SAVE_TARGETS, it converts each listed target from the
 * CLIPBOARD owner (INCR included), answers the client, takes CLIPBOARD and
 * serves what it saved (TARGETS and each target, small data only). Prints
 * "manager" once it owns CLIPBOARD_MANAGER, "saved TARGET BYTES" per target
 * and "owns" once it serves CLIPBOARD; runs until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bounds both the saved arrays and the number of atoms read from one SAVE_TARGETS request. */
#define MAX_TARGETS 64

static Display *d;
static Window win;
static Atom clipboard, manager, save_targets, targets, incr, receive;
/* Counts the filled slots; slot i of the four arrays below describes one saved target. */
static int saved_count;
static Atom saved_target[MAX_TARGETS];
static Atom saved_type[MAX_TARGETS];
static unsigned char *saved_data[MAX_TARGETS];
static unsigned long saved_size[MAX_TARGETS];

/* Blocks until the wanted event comes and drops the others. For SelectionNotify, atom and state
   are ignored. The dropping matters in save(): the PropertyNotify for the owner's first write
   precedes its SelectionNotify, so it is gone before the INCR loop starts waiting for chunks. */
static void wait_event(int type, Atom atom, int state, XEvent *out) {
  for (;;) {
    XNextEvent(d, out);
    if (out->type == type && type == SelectionNotify) return;
    if (out->type == type && type == PropertyNotify && out->xproperty.window == win && out->xproperty.atom == atom &&
        out->xproperty.state == state)
      return;
  }
}

/* Fetches one target from the CLIPBOARD owner into the next free slot. A refused target, or one
   beyond MAX_TARGETS, is skipped without a message. */
static void save(Atom target) {
  XDeleteProperty(d, win, receive);
  XConvertSelection(d, clipboard, target, receive, win, CurrentTime);
  XEvent e;
  wait_event(SelectionNotify, None, 0, &e);
  if (e.xselection.property == None || saved_count >= MAX_TARGETS) return;
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char *data = NULL;
  /* Reading with delete set to True also removes the property; for an INCR transfer that removal
     tells the owner to send the first chunk. */
  XGetWindowProperty(d, win, receive, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items, &after, &data);
  unsigned char *all = NULL;
  unsigned long size = 0;
  if (type == incr) {
    if (data) XFree(data);
    XFlush(d);
    for (;;) {
      /* Our own deletions raise PropertyNotify too, so only PropertyNewValue marks a fresh chunk. */
      wait_event(PropertyNotify, receive, PropertyNewValue, &e);
      data = NULL;
      XGetWindowProperty(d, win, receive, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items, &after, &data);
      XFlush(d);
      /* A zero-length chunk ends an INCR transfer. */
      if (!data || items == 0) break;
      all = realloc(all, size + items);
      memcpy(all + size, data, items);
      size += items;
      XFree(data);
    }
    if (data) XFree(data);
  } else {
    all = malloc(items ? items : 1);
    if (data) memcpy(all, data, items * (format / 8));
    size = items * (format / 8);
    if (data) XFree(data);
  }
  /* After an INCR transfer, type comes from the closing empty chunk, so INCR itself is not what
     gets stored. */
  saved_target[saved_count] = target;
  saved_type[saved_count] = type;
  saved_data[saved_count] = all;
  saved_size[saved_count] = size;
  ++saved_count;
  char *name = XGetAtomName(d, target);
  printf("saved %s %lu\n", name, size);
  fflush(stdout);
  XFree(name);
}

/* Echoes the request's selection, target and time so the requestor can match the answer; a
   property of None means refusal. */
static void reply(XSelectionRequestEvent *r, Atom property) {
  XEvent out = {0};
  out.xselection.type = SelectionNotify;
  out.xselection.requestor = r->requestor;
  out.xselection.selection = r->selection;
  out.xselection.target = r->target;
  out.xselection.time = r->time;
  out.xselection.property = property;
  XSendEvent(d, r->requestor, False, NoEventMask, &out);
  XFlush(d);
}

int main(void) {
  d = XOpenDisplay(NULL);
  if (!d) return 1;
  win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  /* Without this mask the INCR loop would never see its PropertyNotify events. */
  XSelectInput(d, win, PropertyChangeMask);
  clipboard = XInternAtom(d, "CLIPBOARD", False);
  manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  targets = XInternAtom(d, "TARGETS", False);
  incr = XInternAtom(d, "INCR", False);
  receive = XInternAtom(d, "MANAGER_RECEIVE", False);
  XSetSelectionOwner(d, manager, win, CurrentTime);
  /* Taking a selection returns no result, so ownership is read back before "manager" is announced. */
  if (XGetSelectionOwner(d, manager) != win) return 1;
  printf("manager\n");
  fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionRequest) continue;
    XSelectionRequestEvent r = e.xselectionrequest;
    if (r.selection == manager && r.target == save_targets) {
      Atom type;
      int format;
      unsigned long items = 0, after;
      unsigned char *data = NULL;
      XGetWindowProperty(d, r.requestor, r.property, 0, MAX_TARGETS, False, XA_ATOM, &type, &format, &items, &after, &data);
      Atom *list = (Atom *)data;
      /* Saving must finish before CLIPBOARD is taken below; afterwards the conversions would be
         addressed to this very window. The client may exit once it is answered, as its data is
         already held here. */
      for (unsigned long i = 0; i < items; ++i) save(list[i]);
      if (data) XFree(data);
      reply(&r, r.property);
      XSetSelectionOwner(d, clipboard, win, CurrentTime);
      printf("owns\n");
      fflush(stdout);
    } else if (r.selection == clipboard && r.target == targets) {
      /* The extra slot is for TARGETS itself: with two saved targets, three atoms are sent. */
      Atom list[MAX_TARGETS + 1];
      list[0] = targets;
      for (int i = 0; i < saved_count; ++i) list[i + 1] = saved_target[i];
      XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, saved_count + 1);
      reply(&r, r.property);
    } else if (r.selection == clipboard) {
      /* Stays None when no saved target matches, which turns the reply into a refusal. */
      Atom property = None;
      for (int i = 0; i < saved_count; ++i) {
        if (saved_target[i] != r.target) continue;
        XChangeProperty(d, r.requestor, r.property, saved_type[i], 8, PropModeReplace, saved_data[i], (int)saved_size[i]);
        property = r.property;
      }
      reply(&r, property);
    } else {
      reply(&r, None);
    }
  }
}
