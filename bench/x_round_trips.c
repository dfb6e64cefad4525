/* LD_PRELOAD shim for bench/read_road.mjs: counts the process's synchronous
 * X round trips. Every Xlib or XCB request that waits for its reply ends in
 * xcb_wait_for_reply(64); a wait whose reply is already in (the request was
 * sent together with earlier ones) costs no round trip of its own and is not
 * counted. The counts, one per thread name, are kept in the
 * file named by CORVANTH_X_ROUND_TRIPS (mapped shared, so the bench reads it
 * at any time): 32 slots of a 16-byte name and an 8-byte count.
 * With CORVANTH_X_ROUND_TRIPS_TRACE naming threads (a comma between two
 * names), each round trip of those threads also writes its call stack to standard error (addresses as
 * binary(+offset), for addr2line) while the 8 bytes after the slots are
 * not 0. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

struct slot {
  char name[16];
  uint64_t count;
};
enum { kSlots = 32 };
struct counter {
  struct slot slots[kSlots];
  uint64_t tracing;
};
static struct slot *slots;
static volatile uint64_t *tracing;
static struct counter fallback;

__attribute__((constructor)) static void open_counter(void) {
  slots = fallback.slots;
  tracing = &fallback.tracing;
  const char *path = getenv("CORVANTH_X_ROUND_TRIPS");
  if (!path) return;
  const int fd = open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof fallback) == 0) {
    struct counter *map = mmap(NULL, sizeof fallback, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      slots = map->slots;
      tracing = &map->tracing;
    }
  }
  close(fd);
}

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Whether the comma-separated LIST names the thread NAME. */
static int names_thread(const char *list, const char *name) {
  const size_t length = strlen(name);
  for (const char *at = list; *at;) {
    const char *end = strchr(at, ',');
    const size_t n = end ? (size_t)(end - at) : strlen(at);
    if (n == length && strncmp(at, name, n) == 0) return 1;
    at += n + (end ? 1 : 0);
  }
  return 0;
}

static void count_one(void) {
  char name[16] = {0};
  prctl(PR_GET_NAME, name);
  const char *traced = getenv("CORVANTH_X_ROUND_TRIPS_TRACE");
  if (traced && *tracing && names_thread(traced, name)) {
    void *frames[24];
    const int depth = backtrace(frames, 24);
    write(2, "-- round trip\n", 14);
    backtrace_symbols_fd(frames, depth, 2);
  }
  pthread_mutex_lock(&lock);
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].name[0] == 0) memcpy(slots[i].name, name, sizeof name);
    if (memcmp(slots[i].name, name, sizeof name) == 0 || i == kSlots - 1) {
      ++slots[i].count;
      break;
    }
  }
  pthread_mutex_unlock(&lock);
}

// xcb_poll_for_reply(64) answers 1 with the reply (or error) when it is in.
void *xcb_wait_for_reply(void *c, unsigned int request, void **e) {
  static void *(*next)(void *, unsigned int, void **);
  static int (*poll)(void *, unsigned int, void **, void **);
  if (!next) next = (void *(*)(void *, unsigned int, void **))dlsym(RTLD_NEXT, "xcb_wait_for_reply");
  if (!poll) poll = (int (*)(void *, unsigned int, void **, void **))dlsym(RTLD_NEXT, "xcb_poll_for_reply");
  void *reply = NULL;
  void *error = NULL;
  if (poll(c, request, &reply, &error) && (reply || error)) {
    if (e) *e = error; else free(error);
    return reply;
  }
  count_one();
  return next(c, request, e);
}

void *xcb_wait_for_reply64(void *c, uint64_t request, void **e) {
  static void *(*next)(void *, uint64_t, void **);
  static int (*poll)(void *, uint64_t, void **, void **);
  if (!next) next = (void *(*)(void *, uint64_t, void **))dlsym(RTLD_NEXT, "xcb_wait_for_reply64");
  if (!poll) poll = (int (*)(void *, uint64_t, void **, void **))dlsym(RTLD_NEXT, "xcb_poll_for_reply64");
  void *reply = NULL;
  void *error = NULL;
  if (poll(c, request, &reply, &error) && (reply || error)) {
    if (e) *e = error; else free(error);
    return reply;
  }
  count_one();
  return next(c, request, e);
}
