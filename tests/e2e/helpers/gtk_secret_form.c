/* A GTK 3 sign-in form whose password entry has an eye button, as a person
 * meets one:
 *   gtk-secret-form TITLE PASSWORD
 * A "_User name" entry, then a "_Password" entry (input purpose password,
 * hidden) labelled through its mnemonic label; the entry's eye icon shows
 * and hides its text. The password entry has the focus. Prints "ready" once
 * mapped, "eye X Y" (the eye's middle, in the window's own pixels) with it,
 * and "shown" or "hidden" after each press of the eye. */
#include <gtk/gtk.h>
#include <stdio.h>

static GtkWidget *password;

static void toggle(GtkEntry *entry, GtkEntryIconPosition position, GdkEvent *event, gpointer user) {
  (void)position;
  (void)event;
  (void)user;
  const gboolean shown = !gtk_entry_get_visibility(entry);
  gtk_entry_set_visibility(entry, shown);
  printf("%s\n", shown ? "shown" : "hidden");
  fflush(stdout);
}

static gboolean announce(GtkWidget *window, GdkEvent *event, gpointer user) {
  (void)event;
  (void)user;
  GdkRectangle icon;
  gtk_entry_get_icon_area(GTK_ENTRY(password), GTK_ENTRY_ICON_SECONDARY, &icon);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(password, window, icon.x + icon.width / 2, icon.y + icon.height / 2, &x, &y);
  printf("ready\neye %d %d\n", x, y);
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    fprintf(stderr, "usage: gtk-secret-form TITLE PASSWORD\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 120);
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);

  GtkWidget *user_label = gtk_label_new_with_mnemonic("_User name");
  GtkWidget *user = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(user), "alice");
  gtk_label_set_mnemonic_widget(GTK_LABEL(user_label), user);

  GtkWidget *password_label = gtk_label_new_with_mnemonic("_Password");
  password = gtk_entry_new();
  gtk_widget_set_hexpand(password, TRUE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(password), argv[2]);
  gtk_entry_set_icon_from_icon_name(GTK_ENTRY(password), GTK_ENTRY_ICON_SECONDARY, "view-reveal-symbolic");
  gtk_entry_set_icon_activatable(GTK_ENTRY(password), GTK_ENTRY_ICON_SECONDARY, TRUE);
  g_signal_connect(password, "icon-press", G_CALLBACK(toggle), NULL);
  gtk_label_set_mnemonic_widget(GTK_LABEL(password_label), password);

  gtk_grid_attach(GTK_GRID(grid), user_label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), user, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password, 1, 1, 1, 1);
  gtk_container_add(GTK_CONTAINER(window), grid);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(announce), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(password);
  gtk_main();
  return 0;
}
