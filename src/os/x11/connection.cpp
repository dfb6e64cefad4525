#include "os/x11/connection.h"

#include <map>
#include <mutex>
#include <vector>

namespace corvanth::os::x11 {

namespace {

std::mutex filter_lock;
std::map<Display*, int> ours;  // connection -> last error code
XErrorHandler previous = nullptr;
bool installed = false;

int filter(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(filter_lock);
    auto it = ours.find(display);
    if (it != ours.end()) {
      it->second = error->error_code;
      return 0;
    }
  }
  return previous ? previous(display, error) : 0;
}

// Connections of threads that ended, kept for the next thread that asks:
// the one-shot threads (a deferred private check, a window list) would
// otherwise open a connection each, with its setup, extension queries and
// atoms, every time. One thread uses a connection at a time. As many as
// the windows Ask reads at once: with fewer, a read of several windows
// opened the rest again each time, its workers waiting on the server's
// connection set-up in turn.
constexpr std::size_t kIdleKept = 10;

struct IdleConnections {
  std::mutex lock;
  std::vector<Display*> idle;
};

// Never destroyed: a thread may end after the program's statics are gone.
IdleConnections& idle_connections() {
  static auto* connections = new IdleConnections;
  return *connections;
}

Display* take_idle() {
  auto& pool = idle_connections();
  std::lock_guard guard(pool.lock);
  if (pool.idle.empty()) return nullptr;
  Display* display = pool.idle.back();
  pool.idle.pop_back();
  return display;
}

struct ThreadConnection {
  Display* display = nullptr;
  bool tried = false;
  ~ThreadConnection() {
    if (!display) return;
    // What the thread left behind is not the next one's business: events
    // already read are dropped and its last error forgotten.
    while (XEventsQueued(display, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    take_last_error(display);
    auto& pool = idle_connections();
    {
      std::lock_guard guard(pool.lock);
      if (pool.idle.size() < kIdleKept) {
        pool.idle.push_back(display);
        return;
      }
    }
    forget_connection(display);
    XCloseDisplay(display);
  }
};

}  // namespace

void adopt_connection(Display* display) {
  std::lock_guard lock(filter_lock);
  ours[display] = 0;
  if (!installed) {
    previous = XSetErrorHandler(filter);
    installed = true;
  }
}

void forget_connection(Display* display) {
  std::lock_guard lock(filter_lock);
  ours.erase(display);
}

int take_last_error(Display* display) {
  std::lock_guard lock(filter_lock);
  auto it = ours.find(display);
  if (it == ours.end()) return 0;
  const int code = it->second;
  it->second = 0;
  return code;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  take_last_error(display_);
}

int ErrorTrap::sync() {
  XSync(display_, False);
  return take_last_error(display_);
}

Display* thread_display() {
  thread_local ThreadConnection connection;
  if (!connection.tried) {
    connection.tried = true;
    connection.display = take_idle();
    if (connection.display) return connection.display;
    connection.display = XOpenDisplay(nullptr);
    if (connection.display) adopt_connection(connection.display);
  }
  return connection.display;
}

}  // namespace corvanth::os::x11
