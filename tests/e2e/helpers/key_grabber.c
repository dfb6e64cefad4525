/* Another X client that holds a key combination, the way a second program
 * with the same global shortcut would: grabs KEYSYM with the modifiers named
 * in MODIFIERS ("ctrl+alt", "ctrl+alt+shift") on the root window, for every
 * combination of CapsLock and NumLock, then prints "held", or "taken" when
 * some client grabs it already. Keeps the grab until standard input closes.
 *   key_grabber MODIFIERS KEYSYM */
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int last_error = 0;
static int on_error(Display *d, XErrorEvent *e) {
  (void)d;
  last_error = e->error_code;
  return 0;
}

static unsigned modifier_of(Display *d, KeySym sym) {
  XModifierKeymap *map = XGetModifierMapping(d);
  unsigned mask = 0;
  const KeyCode code = XKeysymToKeycode(d, sym);
  for (int m = 0; m < 8 && code; ++m)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[m * map->max_keypermod + i] == code) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: key_grabber MODIFIERS KEYSYM\n");
    return 2;
  }
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  XSetErrorHandler(on_error);
  unsigned modifiers = 0;
  if (strstr(argv[1], "ctrl")) modifiers |= ControlMask;
  if (strstr(argv[1], "alt")) modifiers |= Mod1Mask;
  if (strstr(argv[1], "shift")) modifiers |= ShiftMask;
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[2]));
  const unsigned num_lock = modifier_of(d, XK_Num_Lock);
  const unsigned locks[] = {0, LockMask, num_lock, LockMask | num_lock};
  for (int i = 0; i < 4; ++i)
    XGrabKey(d, code, modifiers | locks[i], DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  printf(last_error ? "taken\n" : "held\n");
  fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
