// Drives the monitor service and the foreground-app watcher against the
// real X server, for the end-to-end tests:
//   focus_probe desktop           makes two RandR monitors, LEFT (0,0 800x1000,
//                                 on the screen's output) and RIGHT (800,0 800x1000),
//                                 and a panel that reserves the bottom 40 pixels of
//                                 LEFT; prints "ready" and keeps the panel until
//                                 standard input closes
//   focus_probe layout W H X Y [W H X Y]...
//                                 RandR monitors of those sizes and places, the
//                                 first on the screen's output; prints "ready" and
//                                 keeps them until standard input closes
//   focus_probe settings SCALE    plays a settings manager whose
//                                 Gdk/WindowScalingFactor is SCALE, the same way
//   focus_probe monitors X Y [WINDOW]
//                                 the monitor at (X, Y), the monitor WINDOW is on and
//                                 every monitor, as JSON
//   focus_probe watch             runs the watcher and answers commands on standard
//                                 input, one line each:
//                                   remembered             "remembered ID" (0: none)
//                                   own                    maps a window of this process;
//                                                          "own ID"
//                                   monitors               "monitors JSON": every monitor
//                                   give-back ID ATTEMPT PRESSED
//                                                          give_focus_back from our window ID;
//                                                          "given"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "focus/front_app.h"
#include "parallel/thread_group.h"
#include "focus/hand_back.h"
#include "os/foreground_watch.h"
#include "os/input.h"
#include "os/monitors.h"
#include "os/window_focus.h"

namespace {

using namespace corvanth;

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

void set_monitor(Display* d, const char* name, int x, RROutput output, int y = 0, int width = 800, int height = 1000) {
  XRRMonitorInfo* monitor = XRRAllocateMonitor(d, output != None ? 1 : 0);
  monitor->name = atom(d, name);
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = width * 264 / 1000;
  monitor->mheight = height * 264 / 1000;
  monitor->primary = output != None;
  if (output != None) monitor->outputs[0] = output;  // the screen's own monitor gives way
  XRRSetMonitor(d, DefaultRootWindow(d), monitor);
  XRRFreeMonitors(monitor);
}

// XSETTINGS data holding one integer, little-endian.
std::string scale_settings(int scale) {
  std::string data;
  auto number = [&data](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) data += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  const std::string name = "Gdk/WindowScalingFactor";  // 23 bytes, padded to 24
  data += '\0';
  data.append(3, '\0');
  number(1, 4);  // serial
  number(1, 4);  // one setting
  data += '\0';  // integer
  data += '\0';
  number(static_cast<std::uint32_t>(name.size()), 2);
  data += name;
  data.append(1, '\0');
  number(0, 4);  // last change
  number(static_cast<std::uint32_t>(scale), 4);
  return data;
}

void wait_for_end_of_input(Display* d) {
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  XCloseDisplay(d);
}

int desktop() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const ::Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  const RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : None;
  set_monitor(d, "LEFT", 0, output);
  set_monitor(d, "RIGHT", 800, None);
  if (resources) XRRFreeScreenResources(resources);

  // A panel along the bottom of LEFT.
  const ::Window panel = XCreateSimpleWindow(d, root, 0, 960, 800, 40, 0, 0, 0x303030);
  const long strut[12] = {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 799};
  XChangeProperty(d, panel, atom(d, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(d, panel, atom(d, "_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(d, panel);
  wait_for_end_of_input(d);
  return 0;
}

int layout(int count, char** numbers) {
  Display* d = XOpenDisplay(nullptr);
  if (!d || count % 4 != 0) return 1;
  const ::Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  const RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : None;
  for (int i = 0; i < count / 4; ++i) {
    const std::string name = "M" + std::to_string(i);
    set_monitor(d, name.c_str(), std::atoi(numbers[4 * i + 2]), i == 0 ? output : None, std::atoi(numbers[4 * i + 3]),
                std::atoi(numbers[4 * i]), std::atoi(numbers[4 * i + 1]));
  }
  if (resources) XRRFreeScreenResources(resources);
  wait_for_end_of_input(d);
  return 0;
}

int settings_manager(int scale) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const ::Window manager = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const std::string data = scale_settings(scale);
  const Atom settings = atom(d, "_XSETTINGS_SETTINGS");
  XChangeProperty(d, manager, settings, settings, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  XSetSelectionOwner(d, atom(d, "_XSETTINGS_S0"), manager, CurrentTime);
  wait_for_end_of_input(d);
  return 0;
}

nlohmann::json to_json(const std::optional<os::Monitor>& monitor) {
  if (!monitor) return nullptr;
  auto area = [](const os::WorkArea& a) { return nlohmann::json{a.left, a.top, a.width, a.height}; };
  return {{"bounds", area(monitor->bounds)}, {"workArea", area(monitor->work_area)}, {"scale", monitor->scale}};
}

int monitors(int x, int y, os::WindowHandle window) {
  os::Monitors& monitors = os::system_monitors();
  nlohmann::json all = nlohmann::json::array();
  for (const auto& monitor : monitors.monitors()) all.push_back(to_json(monitor));
  const nlohmann::json out{{"at", to_json(monitors.monitor_at({x, y}))},
                           {"of", window ? to_json(monitors.monitor_of(window)) : nlohmann::json(nullptr)},
                           {"all", all}};
  std::cout << out.dump() << std::endl;
  return 0;
}

int watch() {
  FrontApp& front = front_app();
  os::WindowFocus& windows = os::system_window_focus();
  // The watch runs until the probe's process ends; its group is never
  // stopped, so nothing at exit waits for it.
  static ThreadGroup* watcher = new ThreadGroup;
  start_front_app_watch(front, windows, os::system_foreground_watch(), watcher->starter());

  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "remembered") {
      const auto remembered = front.remembered();
      std::cout << "remembered " << (remembered ? remembered->window : 0) << std::endl;
    } else if (command == "own") {
      const ::Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 200, 100, 0, 0, 0x808080);
      const long pid = getpid();
      XChangeProperty(d, own, atom(d, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      XStoreName(d, own, "Probe own window");
      XMapWindow(d, own);
      XSync(d, False);
      std::cout << "own " << own << std::endl;
    } else if (command == "monitors") {
      // Read as a show would, while the watch runs: kept until it hears of a change.
      nlohmann::json all = nlohmann::json::array();
      for (const auto& monitor : os::system_monitors().monitors()) all.push_back(to_json(monitor));
      std::cout << "monitors " << all.dump() << std::endl;
    } else if (command == "give-back") {
      os::WindowHandle own = 0;
      int attempt = 0;
      int pressed = 0;
      words >> own >> attempt >> pressed;
      give_focus_back(front, windows, os::system_keyboard(), pressed != 0, own, attempt);
      std::cout << "given" << std::endl;
    }
  }
  XCloseDisplay(d);
  std::quick_exit(0);  // the watcher thread runs to the end of the process
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "desktop") return desktop();
  if (mode == "settings" && argc == 3) return settings_manager(std::atoi(argv[2]));
  if (mode == "monitors" && argc >= 4) {
    return monitors(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::stoull(argv[4], nullptr, 0) : 0);
  }
  if (mode == "watch") return watch();
  if (mode == "layout" && argc >= 6) return layout(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: focus_probe desktop | layout W H X Y... | settings SCALE | monitors X Y [WINDOW] | watch\n");
  return 2;
}
