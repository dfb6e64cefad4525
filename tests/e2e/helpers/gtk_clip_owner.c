/* A real GTK client that owns CLIPBOARD with the targets it is given:
 *   gtk-clip-owner TARGET=FILE [TARGET=FILE ...]
 * Each target serves the file's bytes exactly (format 8). GTK answers
 * TARGETS, TIMESTAMP and MULTIPLE itself and switches to INCR for large
 * data. Prints "owned" once it owns the selection and "lost" when another
 * client takes it; ends on SIGTERM. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

typedef struct {
  char *target;
  gchar *data;
  gsize length;
} Entry;

static Entry entries[16];
static int count;

static void get(GtkClipboard *clipboard, GtkSelectionData *selection, guint info, gpointer user) {
  (void)clipboard;
  (void)user;
  if (info >= (guint)count) return;
  gtk_selection_data_set(selection, gdk_atom_intern(entries[info].target, FALSE), 8,
                         (const guchar *)entries[info].data, (gint)entries[info].length);
}

static void cleared(GtkClipboard *clipboard, gpointer user) {
  (void)clipboard;
  (void)user;
  printf("lost\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkTargetEntry targets[16];
  for (int i = 1; i < argc && count < 16; ++i) {
    char *eq = strchr(argv[i], '=');
    if (!eq) return 2;
    *eq = '\0';
    Entry *e = &entries[count];
    e->target = argv[i];
    if (!g_file_get_contents(eq + 1, &e->data, &e->length, NULL)) return 3;
    targets[count].target = e->target;
    targets[count].flags = 0;
    targets[count].info = (guint)count;
    ++count;
  }
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, (guint)count, get, cleared, NULL)) return 4;
  printf("owned\n");
  fflush(stdout);
  gtk_main();
  return 0;
}
