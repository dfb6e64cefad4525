/* A word processor's way with PRIMARY, for the clipboard tests: a window
 * whose one widget is a drawing area (its accessibility tree holds no text,
 * so its selection is read from PRIMARY), where Ctrl+A or a drag selects
 * the text it draws and takes PRIMARY, and Ctrl+C copies it. Whenever PRIMARY is converted, it
 * first takes CLIPBOARD with that text, as such a word processor does, and
 * then answers (xclip -o -selection primary alone costs the clipboard).
 *   gtk-primary-taker TITLE TEXT
 * Prints "ready" once mapped, "selected N" at each selection, "took the
 * clipboard N" each time PRIMARY was converted and "copied" at each copy. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static const char *text;
static int selections;
static int takes;
static double pressed_x, pressed_y;

static void answer_primary(GtkClipboard *clipboard, GtkSelectionData *data, guint info, gpointer unused) {
  (void)clipboard;
  (void)info;
  (void)unused;
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
  printf("took the clipboard %d\n", ++takes);
  fflush(stdout);
  gtk_selection_data_set_text(data, text, -1);
}

static void primary_lost(GtkClipboard *clipboard, gpointer unused) {
  (void)clipboard;
  (void)unused;
}

static void select_text(void) {
  GtkTargetList *list = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry *entries = gtk_target_table_new_from_list(list, &count);
  gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_PRIMARY), entries, (guint)count, answer_primary,
                              primary_lost, NULL);
  gtk_target_table_free(entries, count);
  gtk_target_list_unref(list);
  printf("selected %d\n", ++selections);
  fflush(stdout);
}

static gboolean on_key(GtkWidget *widget, GdkEventKey *event, gpointer unused) {
  (void)widget;
  (void)unused;
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A)) {
    select_text();
    return TRUE;
  }
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C)) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    printf("copied\n");
    fflush(stdout);
    return TRUE;
  }
  return FALSE;
}

static gboolean on_press(GtkWidget *widget, GdkEventButton *event, gpointer unused) {
  (void)unused;
  gtk_widget_grab_focus(widget);
  pressed_x = event->x;
  pressed_y = event->y;
  return TRUE;
}

static gboolean on_release(GtkWidget *widget, GdkEventButton *event, gpointer unused) {
  (void)widget;
  (void)unused;
  if (event->button == 1 && (abs((int)(event->x - pressed_x)) >= 5 || abs((int)(event->y - pressed_y)) >= 5)) select_text();
  return TRUE;
}

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer unused) {
  (void)unused;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  cairo_move_to(cr, 10, gtk_widget_get_allocated_height(widget) / 2.0);
  cairo_show_text(cr, text);
  return FALSE;
}

static gboolean say_ready(GtkWidget *window, GdkEvent *event, gpointer unused) {
  (void)window;
  (void)event;
  (void)unused;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: gtk-primary-taker TITLE TEXT\n");
    return 2;
  }
  text = argv[2];
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 160);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(say_ready), NULL);
  GtkWidget *area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
  g_signal_connect(area, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), NULL);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_release), NULL);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(area);
  gtk_main();
  return 0;
}
