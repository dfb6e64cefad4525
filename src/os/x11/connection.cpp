#include "os/x11/connection.h"

#include <map>
#include <mutex>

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

struct ThreadConnection {
  Display* display = nullptr;
  bool tried = false;
  ~ThreadConnection() {
    if (!display) return;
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
    connection.display = XOpenDisplay(nullptr);
    if (connection.display) adopt_connection(connection.display);
  }
  return connection.display;
}

}  // namespace corvanth::os::x11
