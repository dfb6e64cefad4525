/* A browser window without its page's tree whose page retitles itself at
 * every key, as a chat or a mail page does (run under a browser's name to
 * play that browser):
 *   gtk-retitling-page NAME TEXT
 * The window is titled "(N) NAME - Chromium", N counting the keys pressed
 * in it. As Chromium does, it renames its accessible frame first (40 ms
 * after the key) and its window a quarter of a second after that. Its page
 * is a drawing with no text on the accessibility tree; Ctrl+C copies TEXT
 * (CLIPBOARD), as a page with TEXT selected would. Prints "ready" once
 * mapped, "renamed N" and "titled N" as each name changes, and "copied". */
#include <gtk/gtk.h>
#include <stdio.h>

static GtkWidget *window;
static const char *name;
static const char *text;
static int keys;

static char *title_of(int n) { return g_strdup_printf("(%d) %s - Chromium", n, name); }

static gboolean rename_frame(gpointer user) {
  const int n = GPOINTER_TO_INT(user);
  char *title = title_of(n);
  atk_object_set_name(gtk_widget_get_accessible(window), title);
  g_free(title);
  printf("renamed %d\n", n);
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean retitle_window(gpointer user) {
  const int n = GPOINTER_TO_INT(user);
  char *title = title_of(n);
  gtk_window_set_title(GTK_WINDOW(window), title);
  g_free(title);
  printf("titled %d\n", n);
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean key_pressed(GtkWidget *widget, GdkEventKey *event, gpointer user) {
  (void)widget;
  (void)user;
  const int n = ++keys;
  g_timeout_add(40, rename_frame, GINT_TO_POINTER(n));
  g_timeout_add(290, retitle_window, GINT_TO_POINTER(n));
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C)) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    printf("copied\n");
    fflush(stdout);
  }
  return TRUE;
}

static gboolean draw(GtkWidget *area, cairo_t *cr, gpointer user) {
  (void)user;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 24);
  cairo_move_to(cr, 20, gtk_widget_get_allocated_height(area) / 2.0);
  cairo_show_text(cr, text);
  return TRUE;
}

static gboolean announce(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)widget;
  (void)event;
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    fprintf(stderr, "usage: gtk-retitling-page NAME TEXT\n");
    return 2;
  }
  name = argv[1];
  text = argv[2];
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  char *title = title_of(0);
  gtk_window_set_title(GTK_WINDOW(window), title);
  g_free(title);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
  GtkWidget *page = gtk_drawing_area_new();
  gtk_widget_set_can_focus(page, TRUE);
  g_signal_connect(page, "draw", G_CALLBACK(draw), NULL);
  gtk_container_add(GTK_CONTAINER(window), page);
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_pressed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(announce), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(page);
  gtk_main();
  return 0;
}
