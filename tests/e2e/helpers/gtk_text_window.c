/* A GTK text window with a selection, for reading by copying:
 *   gtk-text-window TITLE TEXT START END
 * Shows a GtkTextView holding TEXT with the characters START..END selected
 * and focused, so Ctrl+C copies exactly them the way GTK always does.
 * Prints "ready" once the window is mapped and focused, and
 * "text: CONTENTS" (newlines as \n) after every change of the text. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gboolean announce(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)widget;
  (void)event;
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

static void tell_text(GtkTextBuffer *buffer, gpointer user) {
  (void)user;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  printf("text: ");
  for (const gchar *c = text; *c; ++c) {
    if (*c == '\n')
      fputs("\\n", stdout);
    else
      putchar(*c);
  }
  putchar('\n');
  fflush(stdout);
  g_free(text);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) return 2;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget *view = gtk_text_view_new();
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(buffer, argv[2], -1);
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, atoi(argv[3]));
  gtk_text_buffer_get_iter_at_offset(buffer, &end, atoi(argv[4]));
  gtk_text_buffer_select_range(buffer, &start, &end);
  g_signal_connect(buffer, "changed", G_CALLBACK(tell_text), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(announce), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
