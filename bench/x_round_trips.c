/* LD_PRELOAD shim for bench/read_road.mjs: counts the process's synchronous
 * X round trips. Every Xlib or XCB request that waits for its reply ends in
 * xcb_wait_for_reply(64). The counts, one per thread name, are kept in the
 * file named by CORVANTH_X_ROUND_TRIPS (mapped shared, so the bench reads it
 * at any time): 32 slots of a 16-byte name and an 8-byte count. */
#define _GNU_SOURCE
#include <dlfcn.h>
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
static struct slot *slots;
static struct slot fallback[kSlots];

__attribute__((constructor)) static void open_counter(void) {
  slots = fallback;
  const char *path = getenv("CORVANTH_X_ROUND_TRIPS");
  if (!path) return;
  const int fd = open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof fallback) == 0) {
    void *map = mmap(NULL, sizeof fallback, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) slots = map;
  }
  close(fd);
}

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void count_one(void) {
  char name[16] = {0};
  prctl(PR_GET_NAME, name);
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

void *xcb_wait_for_reply(void *c, unsigned int request, void **e) {
  static void *(*next)(void *, unsigned int, void **);
  if (!next) next = (void *(*)(void *, unsigned int, void **))dlsym(RTLD_NEXT, "xcb_wait_for_reply");
  count_one();
  return next(c, request, e);
}

void *xcb_wait_for_reply64(void *c, uint64_t request, void **e) {
  static void *(*next)(void *, uint64_t, void **);
  if (!next) next = (void *(*)(void *, uint64_t, void **))dlsym(RTLD_NEXT, "xcb_wait_for_reply64");
  count_one();
  return next(c, request, e);
}
