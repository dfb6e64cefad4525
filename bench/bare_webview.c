/* The floor for bench/settings_window.mjs: a bare WebKitGTK window, made
 * hidden with a page already loaded that shows a line of dark text on a
 * white card where the settings page shows the account's e-mail. Reads
 * "show" and "hide" on stdin; prints "ready" once the page has loaded and
 * "window <id>" with its X window. */
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget *window;

static gboolean on_line(GIOChannel *channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (strncmp(line, "show", 4) == 0) {
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  } else if (strncmp(line, "hide", 4) == 0) {
    gtk_widget_hide(window);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_widget_realize(window);
  printf("window %lu\nready\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(window)));
  fflush(stdout);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><body style=\"margin:0;background:#f7f9fc;font:14px system-ui\">"
                            "<div style=\"margin:100px 36px;padding:16px;background:#fff;border-radius:14px\">"
                            "<strong style=\"color:#030b3b\">dev@corvanth.test</strong></div></body>",
                            "about:blank");
  gtk_widget_show(view);
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_line, NULL);
  gtk_main();
  return 0;
}
