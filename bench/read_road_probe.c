/* Probes for bench/read_road.mjs, each mode its own process:
 *
 *   read_road_probe source BYTES TITLE
 *     the application the text is read from: a GTK text view holding BYTES
 *     of plain sentences (one multi-byte character among them), all of it
 *     selected and focused. Prints "ready" once mapped. "text N" on stdin
 *     puts the sentences of kind N (0 or 1, wholly different words) in
 *     their place, all selected, and answers "text N ready": so that each
 *     read shows a text other than the one its window showed last.
 *
 *   read_road_probe reader copy|quiet
 *     the floor: a resident GTK reader, made hidden at start like the
 *     player, that on Ctrl+Alt+F (a passive grab, as a shortcut is) reads
 *     the selection (copy: sends Ctrl+C to the active window once Ctrl and
 *     Alt are up and takes CLIPBOARD after its owner changed; quiet: takes
 *     PRIMARY), shows its first 5,000 characters in a label, and maps its
 *     window. Prints "window <id>"; Esc in it, or "hide" on stdin, hides it.
 *
 *   read_road_probe paint
 *     reads commands on stdin, one per line, and answers each on stdout:
 *     "press WINDOW" sends Ctrl+Alt+S (the program's read key), "floor
 *     WINDOW" sends Ctrl+Alt+F (the reader's), letting go of Ctrl and Alt
 *     before the letter as people do; both answer
 *       "painted <ms> mapped <ms> path copy|quiet start <ms> readable <ms>"
 *     where mapped is the key to WINDOW's MapNotify, painted the key to the
 *     first frame of WINDOW that shows what it settles on (the same for
 *     250 ms, some dark ink on a light ground) in every row where that
 *     settled frame has ink: its text, whatever rows below still change as
 *     the window fits its content; readable the key to the first frame
 *     where that text reads already (dark where it is dark, still fading
 *     in or rising into place; see reads_the_same). Polled every 2 ms with XGetImage, so a
 *     window off screen is not painted. With READ_ROAD_PROBE_TRACE set, the
 *     frames' times go to stderr (and their pictures, as PGM, to the folder
 *     it names when it is a path). The path is copy when CLIPBOARD changed
 *     owner during the read; start is when the first key was sent, on the
 *     monotonic clock. "copy" sends Ctrl+C and answers "copied <ms>"
 *     once CLIPBOARD changed owner. A read not settled within 20 s (a copy
 *     within 8 s) answers
 *     "timeout".
 *
 * And the older mapped-only modes, for bench/pill.mjs and bench/browser_read.mjs:
 *   read_road_probe floor RUNS
 *     maps an already-made hidden top-level window RUNS times under the
 *     window manager and prints "floor <median ms>".
 *   read_road_probe watch WINDOW
 *     reads commands on stdin, one per line, and answers each on stdout:
 *     "press" sends Ctrl+Alt+S (letting go of Ctrl and Alt before S, as
 *     people do) and answers "mapped <ms>" once WINDOW is mapped;
 *     "copy" sends Ctrl+C and answers "copied <ms>" once CLIPBOARD changed
 *     owner; "drag X Y" drags the pointer from (X, Y) 150 pixels to the
 *     right with the left button and answers "mapped <ms> <release>" once
 *     WINDOW is mapped, timed from the button's release (<release>: the
 *     release on the monotonic clock, in ms); "floor" maps a ready hidden
 *     window of its own once and answers "floor <ms>". A wait longer than
 *     5 s answers "timeout". Other times run from the first key sent. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <stdint.h>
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

static void key(Display *dpy, KeySym sym, Bool down) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, CurrentTime);
}

/* ---- source ------------------------------------------------------------- */

static gboolean announce(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)widget, (void)event;
  /* Selected again now that the view is realized: so it owns PRIMARY, as a
   * selection made by hand does. */
  GtkTextBuffer *buffer = user;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_select_range(buffer, &end, &end);
  gtk_text_buffer_select_range(buffer, &start, &end);
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

/* Two kinds of sentence with no word in common, so that a window still
 * showing the last read's text never looks like the new one. */
static const char *const sentences[2] = {
    "Read these words aloud, please, caf\xc3\xa9 and all. ",
    "Quiet rivers bend past old mills at dusk, na\xc3\xafve yet calm. ",
};

static long source_bytes;

static void fill(GtkTextBuffer *buffer, int kind) {
  const char *sentence = sentences[kind & 1];
  GString *text = g_string_sized_new((gsize)source_bytes + strlen(sentence));
  do g_string_append(text, sentence);
  while ((long)text->len < source_bytes);
  gtk_text_buffer_set_text(buffer, text->str, (gint)text->len);
  g_string_free(text, TRUE);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_select_range(buffer, &start, &end);
}

static gboolean source_line(GIOChannel *channel, GIOCondition condition, gpointer user) {
  (void)condition;
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  int kind;
  if (sscanf(line, "text %d", &kind) == 1) {
    fill(user, kind);
    printf("text %d ready\n", kind & 1);
    fflush(stdout);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static int source(long bytes, const char *title) {
  source_bytes = bytes;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
  gtk_window_move(GTK_WINDOW(window), 900, 100);
  GtkWidget *scroll = gtk_scrolled_window_new(NULL, NULL);
  GtkWidget *view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  fill(buffer, 0);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_container_add(GTK_CONTAINER(window), scroll);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(announce), buffer);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, source_line, buffer);
  gtk_main();
  return 0;
}

/* ---- reader (the floor) --------------------------------------------------- */

static GtkWidget *reader_window, *reader_label;
static int reader_copies;
static gulong owner_handler;

static void show_text(GtkClipboard *clipboard, const gchar *text, gpointer user) {
  (void)clipboard, (void)user;
  if (!text) text = "";
  const glong chars = g_utf8_strlen(text, -1);
  const gchar *end = chars > 5000 ? g_utf8_offset_to_pointer(text, 5000) : text + strlen(text);
  gchar *kept = g_strndup(text, (gsize)(end - text));
  gtk_label_set_text(GTK_LABEL(reader_label), kept);
  g_free(kept);
  gtk_window_present(GTK_WINDOW(reader_window));
}

static void owner_changed(GtkClipboard *clipboard, GdkEvent *event, gpointer user) {
  (void)event, (void)user;
  if (owner_handler) g_signal_handler_disconnect(clipboard, owner_handler);
  owner_handler = 0;
  gtk_clipboard_request_text(clipboard, show_text, NULL);
}

static gboolean copy_when_released(gpointer user) {
  (void)user;
  Display *dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  char keys[32];
  XQueryKeymap(dpy, keys);
  const KeySym held[] = {XK_Control_L, XK_Alt_L, XK_f};
  for (size_t i = 0; i < sizeof held / sizeof *held; ++i) {
    const KeyCode code = XKeysymToKeycode(dpy, held[i]);
    if (keys[code / 8] & (1 << (code % 8))) return G_SOURCE_CONTINUE;
  }
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (owner_handler) g_signal_handler_disconnect(clipboard, owner_handler);  /* an earlier copy that never came */
  owner_handler = g_signal_connect(clipboard, "owner-change", G_CALLBACK(owner_changed), NULL);
  key(dpy, XK_Control_L, True);
  key(dpy, XK_c, True);
  key(dpy, XK_c, False);
  key(dpy, XK_Control_L, False);
  XFlush(dpy);
  return G_SOURCE_REMOVE;
}

static GdkFilterReturn on_root_event(GdkXEvent *native, GdkEvent *event, gpointer user) {
  (void)event, (void)user;
  XEvent *e = native;
  Display *dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (e->type != KeyPress || e->xkey.keycode != XKeysymToKeycode(dpy, XK_f)) return GDK_FILTER_CONTINUE;
  if (reader_copies)
    g_timeout_add(2, copy_when_released, NULL);
  else
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), show_text, NULL);
  return GDK_FILTER_REMOVE;
}

static gboolean reader_line(GIOChannel *channel, GIOCondition condition, gpointer user) {
  (void)condition, (void)user;
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (strncmp(line, "hide", 4) == 0) gtk_widget_hide(reader_window);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static gboolean reader_key(GtkWidget *widget, GdkEventKey *event, gpointer user) {
  (void)user;
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

static int reader(int copies) {
  reader_copies = copies;
  reader_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(reader_window), "Resident reader");
  gtk_window_set_default_size(GTK_WINDOW(reader_window), 400, 640);
  gtk_window_move(GTK_WINDOW(reader_window), 200, 150);
  reader_label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(reader_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(reader_label), 0);
  gtk_label_set_yalign(GTK_LABEL(reader_label), 0);
  GtkWidget *scroll = gtk_scrolled_window_new(NULL, NULL);
  gtk_container_add(GTK_CONTAINER(scroll), reader_label);
  gtk_container_add(GTK_CONTAINER(reader_window), scroll);
  gtk_widget_show_all(scroll);
  g_signal_connect(reader_window, "key-press-event", G_CALLBACK(reader_key), NULL);
  gtk_widget_realize(reader_window);
  GdkWindow *root = gdk_get_default_root_window();
  Display *dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const KeyCode f = XKeysymToKeycode(dpy, XK_f);
  for (unsigned extra = 0; extra < 4; ++extra) /* with and without Num Lock and Caps Lock */
    XGrabKey(dpy, f, ControlMask | Mod1Mask | (extra & 1 ? Mod2Mask : 0) | (extra & 2 ? LockMask : 0),
             GDK_WINDOW_XID(root), False, GrabModeAsync, GrabModeAsync);
  gdk_window_add_filter(root, on_root_event, NULL);
  XSync(dpy, False);
  printf("window %lu\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(reader_window)));
  fflush(stdout);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, reader_line, NULL);
  gtk_main();
  return 0;
}

/* ---- mapped (the older benches) and painted ---------------------------- */

/* Waits for an event `match` accepts, up to 5 s; 1 when one came. */
static int wait_event(Display *dpy, int (*match)(const XEvent *, void *), void *data) {
  const double deadline = now_ms() + 5000;
  for (;;) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (match(&event, data)) return 1;
    }
    const double left = deadline - now_ms();
    if (left <= 0) return 0;
    struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, (int)left + 1);
  }
}

static int is_map(const XEvent *e, void *window) { return e->type == MapNotify && e->xmap.window == *(Window *)window; }
static int is_unmap(const XEvent *e, void *window) {
  return e->type == UnmapNotify && e->xunmap.window == *(Window *)window;
}
static int fixes_base;
static int is_owner_change(const XEvent *e, void *unused) {
  (void)unused;
  return e->type == fixes_base + XFixesSelectionNotify;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static Window floor_window(Display *dpy) {
  Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 360, 240, 0, 0, 0xffffff);
  XSelectInput(dpy, window, StructureNotifyMask);
  return window;
}

/* Maps the ready window and unmaps it again; the ms to its map, or -1. */
static double floor_once(Display *dpy, Window window) {
  const double start = now_ms();
  XMapWindow(dpy, window);
  XFlush(dpy);
  if (!wait_event(dpy, is_map, &window)) return -1;
  const double took = now_ms() - start;
  XUnmapWindow(dpy, window);
  XFlush(dpy);
  if (!wait_event(dpy, is_unmap, &window)) return -1;
  return took;
}

static int floor_runs(Display *dpy, int runs) {
  Window window = floor_window(dpy);
  double *times = calloc((size_t)runs, sizeof *times);
  for (int i = 0; i < runs; ++i)
    if ((times[i] = floor_once(dpy, window)) < 0) return 1;
  qsort(times, (size_t)runs, sizeof *times, by_value);
  printf("floor %.2f\n", times[runs / 2]);
  return 0;
}

static int watch(Display *dpy, Window window) {
  int error_base;
  if (!XFixesQueryExtension(dpy, &fixes_base, &error_base)) return 1;
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask);
  XSelectInput(dpy, window, StructureNotifyMask);
  Window own = None;  /* the floor's window, made on the first "floor" */
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    while (XPending(dpy)) {  // what happened meanwhile is not this command's
      XEvent stale;
      XNextEvent(dpy, &stale);
    }
    double start = now_ms();
    double released = 0;
    int got;
    const char *what;
    int drag_x, drag_y;
    if (sscanf(line, "drag %d %d", &drag_x, &drag_y) == 2) {
      XTestFakeMotionEvent(dpy, -1, drag_x, drag_y, CurrentTime);
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      XSync(dpy, False);
      for (int step = 1; step <= 10; ++step) {  // the application sees each move, as from a hand
        usleep(10000);
        XTestFakeMotionEvent(dpy, -1, drag_x + step * 15, drag_y, CurrentTime);
        XSync(dpy, False);
      }
      usleep(10000);
      start = released = now_ms();
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      XFlush(dpy);
      got = wait_event(dpy, is_map, &window);
      what = "mapped";
    } else if (strncmp(line, "floor", 5) == 0) {
      if (own == None) own = floor_window(dpy);
      const double took = floor_once(dpy, own);
      if (took < 0)
        printf("timeout\n");
      else
        printf("floor %.2f\n", took);
      fflush(stdout);
      continue;
    } else if (strncmp(line, "press", 5) == 0) {
      key(dpy, XK_Control_L, True);
      key(dpy, XK_Alt_L, True);
      key(dpy, XK_s, True);
      key(dpy, XK_Control_L, False);
      key(dpy, XK_Alt_L, False);
      key(dpy, XK_s, False);
      XFlush(dpy);
      got = wait_event(dpy, is_map, &window);
      what = "mapped";
    } else if (strncmp(line, "copy", 4) == 0) {
      key(dpy, XK_Control_L, True);
      key(dpy, XK_c, True);
      key(dpy, XK_c, False);
      key(dpy, XK_Control_L, False);
      XFlush(dpy);
      got = wait_event(dpy, is_owner_change, NULL);
      what = "copied";
    } else {
      continue;
    }
    if (got && released > 0)
      printf("%s %.2f %.3f\n", what, now_ms() - start, released);
    else if (got)
      printf("%s %.2f\n", what, now_ms() - start);
    else
      printf("timeout\n");
    fflush(stdout);
  }
  return 0;
}

static int ignore_errors(Display *dpy, XErrorEvent *e) {
  (void)dpy, (void)e;
  return 0;
}

/* One frame of a window as it is on the screen: a luma byte per pixel. */
struct frame {
  double at;  /* first seen, ms from the key */
  int width, height;
  uint64_t hash;
  unsigned char *luma;
};

/* The window's pixels now; a frame with no luma while none can be read
 * (unmapped, or wholly off screen). */
static struct frame grab(Display *dpy, Window window, double at) {
  struct frame f = {at, 0, 0, 0, NULL};
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return f;
  int x, y;
  Window child;
  XTranslateCoordinates(dpy, window, attributes.root, 0, 0, &x, &y, &child);
  const int screen_w = WidthOfScreen(attributes.screen), screen_h = HeightOfScreen(attributes.screen);
  const int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
  const int right = x + attributes.width > screen_w ? screen_w - x : attributes.width;
  const int bottom = y + attributes.height > screen_h ? screen_h - y : attributes.height;
  if (right <= left || bottom <= top) return f;
  XImage *image = XGetImage(dpy, window, left, top, (unsigned)(right - left), (unsigned)(bottom - top), AllPlanes,
                            ZPixmap);
  if (!image) return f;
  f.width = image->width;
  f.height = image->height;
  f.luma = malloc((size_t)f.width * (size_t)f.height);
  uint64_t hash = 1469598103934665603ull;
  for (int row = 0; row < f.height; ++row)
    for (int col = 0; col < f.width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      const unsigned char l = (unsigned char)((299 * (p >> 16 & 255) + 587 * (p >> 8 & 255) + 114 * (p & 255)) / 1000);
      f.luma[row * f.width + col] = l;
      hash = (hash ^ l) * 1099511628211ull;
    }
  f.hash = hash ? hash : 1;
  XDestroyImage(image);
  const char *trace = getenv("READ_ROAD_PROBE_TRACE");
  if (trace && *trace == '/') { /* a picture of every new frame, named by its hash */
    char name[512];
    snprintf(name, sizeof name, "%s/%016llx.pgm", trace, (unsigned long long)f.hash);
    FILE *out = fopen(name, "wbx");
    if (out) {
      fprintf(out, "P5 %d %d 255\n", f.width, f.height);
      fwrite(f.luma, 1, (size_t)f.width * (size_t)f.height, out);
      fclose(out);
    }
  }
  return f;
}

enum { kInk = 110, kPaper = 200 };

/* A frame worth settling on shows something: some ink on mostly light ground
 * (not the black or white of a window whose page has not drawn yet). */
static int shows_something(const struct frame *f) {
  size_t ink = 0, paper = 0;
  const size_t n = (size_t)f->width * (size_t)f->height;
  for (size_t i = 0; i < n; ++i) ink += f->luma[i] < kInk, paper += f->luma[i] > kPaper;
  return ink * 1000 >= n && paper * 2 >= n;
}

/* Whether `f` shows what `last` shows in the rows where `last` has ink: the
 * text and whatever stands beside it. Rows below (a window still growing or
 * shrinking to its content) do not count. 99 % of those pixels alike. */
static int shows_the_same(const struct frame *f, const struct frame *last) {
  if (f->width != last->width) return 0;
  size_t alike = 0, all = 0;
  for (int row = 0; row < last->height; ++row) {
    const unsigned char *l = last->luma + row * last->width;
    int inked = 0;
    for (int col = 0; col < last->width && !inked; ++col) inked = l[col] < kInk;
    if (!inked) continue;
    if (row >= f->height) return 0;
    const unsigned char *o = f->luma + row * f->width;
    for (int col = 0; col < last->width; ++col) {
      const int a = l[col] < kInk ? 0 : l[col] > kPaper ? 2 : 1, b = o[col] < kInk ? 0 : o[col] > kPaper ? 2 : 1;
      alike += a == b;
      ++all;
    }
  }
  return all > 0 && alike * 100 >= all * 99;
}

/* Whether `f` shows the text of `last` where a person reads it: in the rows
 * where `last` has ink, the same pixels are dark (luma below 160: the card's
 * text is that dark from the first frame of its fade), with `f` up to 6 rows
 * lower (the card rises 5 pixels as it comes in); 97 % of them alike (the
 * first frame of the fade, its text at 60 % and still rising, scores 97.6 %;
 * the same card with the last read's other text 87 %). The
 * last read's other text, a blank or black window, or a card still too faint
 * to read are not. */
static int reads_the_same(const struct frame *f, const struct frame *last) {
  enum { kDark = 160, kRise = 6 };
  if (f->width != last->width) return 0;
  for (int dy = 0; dy <= kRise; ++dy) {
    size_t alike = 0, all = 0;
    int whole = 1;
    for (int row = 0; row < last->height && whole; ++row) {
      const unsigned char *l = last->luma + row * last->width;
      int inked = 0;
      for (int col = 0; col < last->width && !inked; ++col) inked = l[col] < kInk;
      if (!inked) continue;
      if (row + dy >= f->height) {
        whole = 0;
        break;
      }
      const unsigned char *o = f->luma + (row + dy) * f->width;
      for (int col = 0; col < last->width; ++col) {
        alike += (l[col] < kDark) == (o[col] < kDark);
        ++all;
      }
    }
    if (whole && all > 0 && alike * 100 >= all * 97) return 1;
  }
  return 0;
}

static void watch_read(Display *dpy, Window window, KeySym letter) {
  XSelectInput(dpy, window, StructureNotifyMask);
  XSync(dpy, False);
  while (XPending(dpy)) {  // what happened before is not this read's
    XEvent stale;
    XNextEvent(dpy, &stale);
  }
  enum { kMaxFrames = 64 };
  struct frame frames[kMaxFrames]; /* each new look of the window, in order */
  int count = 0;
  const double start = now_ms();
  key(dpy, XK_Control_L, True);
  key(dpy, XK_Alt_L, True);
  key(dpy, letter, True);
  key(dpy, XK_Control_L, False);
  key(dpy, XK_Alt_L, False);
  key(dpy, letter, False);
  XFlush(dpy);
  double mapped = -1;
  int copied = 0, settled = 0;
  uint64_t last = 0;
  double stable_since = 0;
  while (now_ms() - start < 20000) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == MapNotify && event.xmap.window == window && mapped < 0) mapped = now_ms() - start;
      if (event.type == fixes_base + XFixesSelectionNotify) copied = 1;
    }
    const double at = now_ms() - start;
    struct frame f = grab(dpy, window, at);
    if (f.hash != last) {
      stable_since = at;
      last = f.hash;
      if (f.luma && count < kMaxFrames) frames[count++] = f;
      else free(f.luma);
    } else {
      free(f.luma);
    }
    if (count && frames[count - 1].hash == last && at - stable_since >= 250 && shows_something(&frames[count - 1])) {
      settled = 1;
      break;
    }
    usleep(2000);
  }
  XSelectInput(dpy, window, NoEventMask);
  if (getenv("READ_ROAD_PROBE_TRACE")) fprintf(stderr, "frames of window %lu (mapped %.1f ms):\n", (unsigned long)window, mapped);
  if (getenv("READ_ROAD_PROBE_TRACE"))
    for (int i = 0; i < count; ++i) fprintf(stderr, "  %.1f ms %016llx\n", frames[i].at, (unsigned long long)frames[i].hash);
  double painted = -1, readable = -1;
  for (int i = 0; settled && i < count; ++i) {
    if (shows_the_same(&frames[i], &frames[count - 1])) {
      painted = frames[i].at;
      break;
    }
  }
  for (int i = 0; settled && i < count; ++i) {
    if (reads_the_same(&frames[i], &frames[count - 1])) {
      readable = frames[i].at;
      break;
    }
  }
  for (int i = 0; i < count; ++i) free(frames[i].luma);
  if (!settled)
    printf("timeout\n");
  else
    printf("painted %.2f mapped %.2f path %s start %.3f readable %.2f\n", painted, mapped, copied ? "copy" : "quiet", start,
           readable);
}

static int paint(Display *dpy) {
  int error_base;
  if (!XFixesQueryExtension(dpy, &fixes_base, &error_base)) return 1;
  XSetErrorHandler(ignore_errors);
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask);
  XSync(dpy, False);
  printf("probe ready\n");
  fflush(stdout);
  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    unsigned long window;
    if (sscanf(line, "press %lu", &window) == 1) {
      watch_read(dpy, (Window)window, XK_s);
    } else if (sscanf(line, "floor %lu", &window) == 1) {
      watch_read(dpy, (Window)window, XK_f);
    } else if (strncmp(line, "copy", 4) == 0) {
      while (XPending(dpy)) {
        XEvent stale;
        XNextEvent(dpy, &stale);
      }
      const double start = now_ms();
      key(dpy, XK_Control_L, True);
      key(dpy, XK_c, True);
      key(dpy, XK_c, False);
      key(dpy, XK_Control_L, False);
      XFlush(dpy);
      int got = 0;
      while (!got && now_ms() - start < 8000) {
        struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, 10);
        while (XPending(dpy)) {
          XEvent event;
          XNextEvent(dpy, &event);
          if (event.type == fixes_base + XFixesSelectionNotify) got = 1;
        }
      }
      if (got)
        printf("copied %.2f\n", now_ms() - start);
      else
        printf("timeout\n");
    } else {
      continue;
    }
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "source") == 0) {
    gtk_init(&argc, &argv);
    return source(atol(argv[2]), argv[3]);
  }
  if (argc == 3 && strcmp(argv[1], "reader") == 0) {
    gtk_init(&argc, &argv);
    return reader(strcmp(argv[2], "copy") == 0);
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) return 2;
  if (argc == 2 && strcmp(argv[1], "paint") == 0) return paint(dpy);
  if (argc == 3 && strcmp(argv[1], "floor") == 0) return floor_runs(dpy, atoi(argv[2]));
  if (argc == 3 && strcmp(argv[1], "watch") == 0) return watch(dpy, (Window)strtoul(argv[2], NULL, 0));
  fprintf(stderr, "usage: read_road_probe source BYTES TITLE | reader copy|quiet | paint | floor RUNS | watch WINDOW\n");
  return 2;
}
