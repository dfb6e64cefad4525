/* A GTK text window with a selection, for reading by copying or through
 * AT-SPI:
 *   gtk-text-window [--password|--big MB|--stall|--then TEXT2|--aside TEXT2] TITLE TEXT START END
 * Shows a GtkTextView holding TEXT with the characters START..END selected
 * and focused, so Ctrl+C copies exactly them the way GTK always does; with
 * --password, a password entry (hidden text) instead. With --then, a second
 * text view below holds TEXT2, all of it selected; the line "second" on
 * standard input moves the focus there ("second focused" once it has it).
 * With --aside, a one-line text view holding TEXT2 sits above, and the
 * text view holding TEXT is one level deeper, in a scrolled window below
 * that takes the rest of the window.
 * Hostile variants:
 * --big repeats TEXT to MB megabytes and selects all of it; --stall stops
 * answering anything (accessibility calls and keys alike) for a minute
 * once it is ready. Prints "ready" once
 * the window is mapped and focused, and "key NAME" for every key pressed in
 * it (so a test can tell that no copy key came), and "text: CONTENTS"
 * (newlines as \n) after every change of the text. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int stall_after_ready;

static gboolean hang(gpointer user) {
  (void)user;
  g_usleep(60 * G_USEC_PER_SEC);
  return G_SOURCE_REMOVE;
}

static gboolean announce(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)widget;
  (void)event;
  (void)user;
  printf("ready\n");
  fflush(stdout);
  if (stall_after_ready) {
    stall_after_ready = 0;
    g_timeout_add(300, hang, NULL);
  }
  return FALSE;
}

static gboolean key_pressed(GtkWidget *widget, GdkEventKey *event, gpointer user) {
  (void)widget;
  (void)user;
  const char *name = gdk_keyval_name(event->keyval);
  printf("key %s\n", name ? name : "?");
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

static GtkWidget *second_view;

static gboolean second_focused(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)widget;
  (void)event;
  (void)user;
  printf("second focused\n");
  fflush(stdout);
  return FALSE;
}

static gboolean stdin_line(GIOChannel *channel, GIOCondition condition, gpointer user) {
  (void)condition;
  (void)user;
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  if (second_view && strncmp(line, "second", 6) == 0) gtk_widget_grab_focus(second_view);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int password = 0, stall = 0;
  const char *then = NULL, *aside = NULL;
  long big = 0;
  if (argc > 1 && strcmp(argv[1], "--password") == 0) {
    password = 1;
    ++argv;
    --argc;
  } else if (argc > 1 && strcmp(argv[1], "--stall") == 0) {
    stall = 1;
    ++argv;
    --argc;
  } else if (argc > 2 && strcmp(argv[1], "--then") == 0) {
    then = argv[2];
    argv += 2;
    argc -= 2;
  } else if (argc > 2 && strcmp(argv[1], "--aside") == 0) {
    aside = argv[2];
    argv += 2;
    argc -= 2;
  } else if (argc > 2 && strcmp(argv[1], "--big") == 0) {
    big = atol(argv[2]) << 20;
    argv += 2;
    argc -= 2;
  }
  if (argc != 5) return 2;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget *view;
  if (password) {
    view = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(view), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(view), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_text(GTK_ENTRY(view), argv[2]);
    gtk_container_add(GTK_CONTAINER(window), view);
  } else {
    view = gtk_text_view_new();
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    if (big > 0) {
      GString *all = g_string_sized_new((gsize)big);
      while ((long)all->len < big) g_string_append(all, argv[2]);
      gtk_text_buffer_set_text(buffer, all->str, (gint)all->len);
      g_string_free(all, TRUE);
      gtk_text_buffer_get_bounds(buffer, &start, &end);
    } else {
      gtk_text_buffer_set_text(buffer, argv[2], -1);
      gtk_text_buffer_get_iter_at_offset(buffer, &start, atoi(argv[3]));
      gtk_text_buffer_get_iter_at_offset(buffer, &end, atoi(argv[4]));
    }
    gtk_text_buffer_select_range(buffer, &start, &end);
    g_signal_connect(buffer, "changed", G_CALLBACK(tell_text), NULL);
    if (then) {
      GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      second_view = gtk_text_view_new();
      GtkTextBuffer *second = gtk_text_view_get_buffer(GTK_TEXT_VIEW(second_view));
      gtk_text_buffer_set_text(second, then, -1);
      gtk_text_buffer_get_bounds(second, &start, &end);
      gtk_text_buffer_select_range(second, &start, &end);
      g_signal_connect(second_view, "focus-in-event", G_CALLBACK(second_focused), NULL);
      gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
      gtk_box_pack_start(GTK_BOX(box), second_view, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(window), box);
      GIOChannel *input = g_io_channel_unix_new(0);
      g_io_add_watch(input, G_IO_IN | G_IO_HUP, stdin_line, NULL);
    } else if (aside) {
      GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      GtkWidget *note = gtk_text_view_new();
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(note)), aside, -1);
      GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
      gtk_container_add(GTK_CONTAINER(scrolled), view);
      gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(window), box);
    } else {
      gtk_container_add(GTK_CONTAINER(window), view);
    }
  }
  stall_after_ready = stall;
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_pressed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(announce), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  if (password) gtk_editable_select_region(GTK_EDITABLE(view), atoi(argv[3]), atoi(argv[4]));
  gtk_main();
  return 0;
}
