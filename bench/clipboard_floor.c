/* The floor for the clipboard snapshot (run by bench/clipboard.sh): the
 * least a plain XCB client does to read TARGET from the CLIPBOARD owner.
 *   clipboard-floor TARGET
 * ConvertSelection into a property of its own window; a direct answer is
 * taken with one GetProperty; an INCR answer is followed chunk by chunk,
 * each chunk taken with one GetProperty that also deletes it (which asks the
 * owner for the next one). Every byte is copied once, from XCB's reply into
 * the buffer, which grows with realloc (large blocks move by remapping, not
 * by copying). Prints "floor_ms N bytes N"; the time runs from the
 * ConvertSelection to the last chunk, connection and atoms before it. */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static xcb_atom_t intern(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  const xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
  free(r);
  return atom;
}

/* The next event of RESPONSE_TYPE, others dropped; NULL after 5 s. */
static xcb_generic_event_t *next_event(xcb_connection_t *c, uint8_t response_type) {
  const double deadline = now_ms() + 5000;
  for (;;) {
    xcb_generic_event_t *e;
    while ((e = xcb_poll_for_event(c))) {
      if ((e->response_type & 0x7f) == response_type) return e;
      free(e);
    }
    const double left = deadline - now_ms();
    if (left <= 0 || xcb_connection_has_error(c)) return NULL;
    struct pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, (int)left + 1);
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: clipboard-floor TARGET\n");
    return 2;
  }
  xcb_connection_t *c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
  const xcb_atom_t target = intern(c, argv[1]);
  const xcb_atom_t property = intern(c, "FLOOR");
  const xcb_atom_t incr = intern(c, "INCR");

  const double start = now_ms();
  xcb_convert_selection(c, win, clipboard, target, property, XCB_CURRENT_TIME);
  xcb_flush(c);
  xcb_generic_event_t *e = next_event(c, XCB_SELECTION_NOTIFY);
  if (!e || ((xcb_selection_notify_event_t *)e)->property == XCB_ATOM_NONE) return 1;
  free(e);
  xcb_get_property_reply_t *r =
      xcb_get_property_reply(c, xcb_get_property(c, 1, win, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), NULL);
  if (!r) return 1;
  char *buffer = NULL;
  size_t size = 0, capacity = 0;
  if (r->type == incr) {
    free(r);
    for (;;) {
      for (;;) {
        e = next_event(c, XCB_PROPERTY_NOTIFY);
        if (!e) return 1;
        const xcb_property_notify_event_t *p = (xcb_property_notify_event_t *)e;
        const int fresh = p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        free(e);
        if (fresh) break;
      }
      r = xcb_get_property_reply(c, xcb_get_property(c, 1, win, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                 NULL);
      if (!r) return 1;
      const size_t piece = (size_t)xcb_get_property_value_length(r);
      if (piece == 0) {
        free(r);
        break;
      }
      if (size + piece > capacity) {
        capacity = capacity * 2 > size + piece ? capacity * 2 : size + piece;
        buffer = realloc(buffer, capacity);
        if (!buffer) return 1;
      }
      memcpy(buffer + size, xcb_get_property_value(r), piece);
      size += piece;
      free(r);
    }
  } else {
    size = (size_t)xcb_get_property_value_length(r);
    buffer = malloc(size ? size : 1);
    if (!buffer) return 1;
    memcpy(buffer, xcb_get_property_value(r), size);
    free(r);
  }
  const double elapsed = now_ms() - start;
  printf("floor_ms %.1f bytes %zu\n", elapsed, size);
  free(buffer);
  xcb_disconnect(c);
  return 0;
}
