/* Floors for the benches that measure a page of the program beside a bare
 * WebKitGTK window.
 *
 * No argument (bench/settings_window.mjs): the window is made hidden with a
 * page already loaded that shows a line of dark text on a white card where
 * the settings page shows the account's e-mail. Reads "show" and "hide" on
 * stdin; prints "ready" once the page has loaded and "window <id>" with its
 * X window.
 *
 * --instance DIR (bench/settings_window.mjs's like-for-like floor): the
 * same, and the first start holds DIR/lock and listens on DIR/socket; a
 * start while the lock is held is a second start, as the program's own is:
 * before GTK starts it writes "show\n" to the socket, waits for "ok\n" and
 * ends, and the first one shows its window.
 *
 * --play FILE.mp3 (bench/listen.mjs): the window is shown with a page that
 * holds the MP3's bytes in memory. Each "play" line on stdin times, in the
 * page, the voice from its bytes in hand to the element's clock moving (a
 * Blob, an object address, the audio element, play()), then stops it and
 * prints "played <ms>" ("failed <why>" when it did not play). Each "play-end"
 * line plays it through on the same element to its end, empties the element
 * as the program's engine does (pause, no source, load, the address
 * revoked) and prints "ended <ms>": the floor of Listen's memory over many
 * runs. */
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static GtkWidget *window;
static GtkWidget *view;

static void show_window(void) {
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

static int socket_address(const char *dir, struct sockaddr_un *address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  return snprintf(address->sun_path, sizeof address->sun_path, "%s/socket", dir) < (int)sizeof address->sun_path;
}

/* The first start: 1 with `listener` listening when this start holds the
 * lock; 0 when another start holds it (this one is a second start). */
static int hold_instance(const char *dir, int *listener) {
  char lock_path[4096];
  snprintf(lock_path, sizeof lock_path, "%s/lock", dir);
  const int lock = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return 0;
  struct sockaddr_un address;
  if (!socket_address(dir, &address)) return 0;
  unlink(address.sun_path);
  *listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*listener < 0 || bind(*listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(*listener, 8) != 0) {
    perror("bare-webview: listen");
    exit(1);
  }
  return 1;
}

/* A second start: tells the first one and waits for its answer. */
static int knock(const char *dir) {
  struct sockaddr_un address;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !socket_address(dir, &address) || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) return 1;
  char answer[4] = {0};
  const int ok = write(fd, "show\n", 5) == 5 && shutdown(fd, SHUT_WR) == 0 && read(fd, answer, 3) == 3 &&
                 memcmp(answer, "ok\n", 3) == 0;
  close(fd);
  return ok ? 0 : 1;
}

/* The first start hears a knock: answers it, then shows the window. */
static gboolean on_knock(GIOChannel *channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  const int fd = accept4(g_io_channel_unix_get_fd(channel), NULL, NULL, SOCK_CLOEXEC);
  if (fd < 0) return G_SOURCE_CONTINUE;
  char line[16] = {0};
  size_t got = 0;
  while (got < sizeof line - 1 && !memchr(line, '\n', got)) {
    const ssize_t n = read(fd, line + got, sizeof line - 1 - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  if (strcmp(line, "show\n") == 0) {
    if (write(fd, "ok\n", 3) != 3) perror("bare-webview: answer");
    show_window();
  }
  close(fd);
  return G_SOURCE_CONTINUE;
}

static gboolean on_line(GIOChannel *channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (strncmp(line, "show", 4) == 0) {
    show_window();
  } else if (strncmp(line, "hide", 4) == 0) {
    gtk_widget_hide(window);
  } else if (strncmp(line, "play-end", 8) == 0) {
    static const char script[] = "playNow(true)";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, NULL, NULL);
  } else if (strncmp(line, "play", 4) == 0) {
    static const char script[] = "playNow(false)";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, NULL, NULL);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void on_load(WebKitWebView *web, WebKitLoadEvent event, gpointer data) {
  (void)web;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_widget_realize(window);
  printf("window %lu\nready\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(window)));
  fflush(stdout);
}

/* The play page reports through its title: "played <ms>" or "failed ...". */
static void on_title(GObject *object, GParamSpec *spec, gpointer data) {
  (void)spec;
  (void)data;
  const char *title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  if (!title || (strncmp(title, "played ", 7) != 0 && strncmp(title, "ended ", 6) != 0 &&
                 strncmp(title, "failed ", 7) != 0))
    return;
  printf("%s\n", title);
  fflush(stdout);
}

static const char play_page_head[] =
    "<!doctype html><html><head><title>idle</title></head><body><audio id=a></audio><script>"
    "const bytes = Uint8Array.from(atob(VOICE), (c) => c.charCodeAt(0));"
    "const audio = document.getElementById('a');"
    "let round = 0;"
    "function playNow(toEnd) {"
    "  round += 1; const mine = round;"
    "  const started = performance.now();"
    "  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/mpeg' }));"
    "  let poll = 0;"
    "  const finish = (text) => {"
    "    if (!poll) return;"
    "    clearInterval(poll); poll = 0;"
    "    audio.onended = null;"
    "    audio.pause(); audio.removeAttribute('src'); audio.load(); URL.revokeObjectURL(url);"
    "    document.title = text + ' ' + mine;"
    "  };"
    "  if (toEnd) audio.onended = () => finish('ended ' + (performance.now() - started).toFixed(1));"
    "  poll = setInterval(() => {"
    "    if (!toEnd && audio.currentTime > 0) finish('played ' + (performance.now() - started).toFixed(1));"
    "    else if (performance.now() - started > (toEnd ? 60000 : 10000)) finish('failed timeout');"
    "  }, toEnd ? 50 : 1);"
    "  audio.src = url;"
    "  audio.play().catch((e) => finish('failed ' + e.name));"
    "}"
    "</script></body></html>";

int main(int argc, char **argv) {
  const char *instance = argc == 3 && strcmp(argv[1], "--instance") == 0 ? argv[2] : NULL;
  int listener = -1;
  /* Like the program, a second start hands over before GTK starts. */
  if (instance && !hold_instance(instance, &listener)) return knock(instance);
  gtk_init(&argc, &argv);
  const char *voice = argc == 3 && strcmp(argv[1], "--play") == 0 ? argv[2] : NULL;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  if (voice) {
    gchar *mp3 = NULL;
    gsize size = 0;
    if (!g_file_get_contents(voice, &mp3, &size, NULL)) {
      fprintf(stderr, "can't read %s\n", voice);
      return 1;
    }
    gchar *encoded = g_base64_encode((const guchar *)mp3, size);
    gchar *page = g_strconcat("<script>const VOICE='", encoded, "';</script>", play_page_head, NULL);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    g_free(page);
    g_free(encoded);
    g_free(mp3);
    gtk_widget_show_all(window);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body style=\"margin:0;background:#f7f9fc;font:14px system-ui\">"
                              "<div style=\"margin:100px 36px;padding:16px;background:#fff;border-radius:14px\">"
                              "<strong style=\"color:#030b3b\">dev@corvanth.test</strong></div></body>",
                              "about:blank");
    gtk_widget_show(view);
  }
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_line, NULL);
  if (listener >= 0) g_io_add_watch(g_io_channel_unix_new(listener), G_IO_IN, on_knock, NULL);
  gtk_main();
  return 0;
}
