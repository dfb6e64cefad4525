// Monitors on Windows: MonitorFromPoint, MonitorFromWindow and
// EnumDisplayMonitors, each monitor's rectangles from GetMonitorInfoW and
// its scale from GetDpiForMonitor (shcore.dll, Windows 8.1 and later, looked
// up at run time; 1.0 where it is missing).
#include <windows.h>

#include "os/monitors.h"

namespace corvanth::os {

namespace {

constexpr int kMonitorDpiEffective = 0;  // MDT_EFFECTIVE_DPI
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// The lookup runs once and its result is kept, a null one included. Importing the function
// directly would stop the program from starting on a Windows that lacks it.
GetDpiForMonitorFn dpi_for_monitor() {
  static const GetDpiForMonitorFn function = []() -> GetDpiForMonitorFn {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");  // kept for the whole run
    if (!shcore) return nullptr;
    return reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  return function;
}

// An inverted rectangle gives size 0; without the test the negative difference would turn into a
// huge unsigned number. Left and top may be negative, for monitors left of or above the primary
// one.
WorkArea area_of(const RECT& rect) {
  return {rect.left, rect.top, static_cast<std::uint32_t>(rect.right > rect.left ? rect.right - rect.left : 0),
          static_cast<std::uint32_t>(rect.bottom > rect.top ? rect.bottom - rect.top : 0)};
}

std::optional<Monitor> describe(HMONITOR handle) {
  if (!handle) return std::nullopt;
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in beforehand.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
  Monitor monitor{area_of(info.rcMonitor), area_of(info.rcWork), 1.0};
  if (const auto function = dpi_for_monitor()) {
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (SUCCEEDED(function(handle, kMonitorDpiEffective, &dpi_x, &dpi_y)) && dpi_x > 0) {
      // 96 DPI is a scale of 100%, so 144 gives 1.5. If the query fails the scale stays 1.0.
      monitor.scale = dpi_x / 96.0;
    }
  }
  return monitor;
}

class Win32Monitors final : public Monitors {
 public:
  std::optional<Monitor> monitor_at(Point point) override {
    // A point outside all monitors gives a null handle, which describe turns into nullopt.
    return describe(MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL));
  }

  std::optional<Monitor> monitor_of(WindowHandle window) override {
    const HWND handle = reinterpret_cast<HWND>(window);
    if (!handle || !IsWindow(handle)) return std::nullopt;
    // Unlike monitor_at, a window lying off screen still gets the closest monitor.
    return describe(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST));
  }

  std::vector<Monitor> monitors() override {
    std::vector<HMONITOR> handles;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
          // The callback captures nothing, as a plain function pointer requires, so the vector
          // travels through the LPARAM.
          reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(handle);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    std::vector<Monitor> out;
    for (HMONITOR handle : handles) {
      // A monitor unplugged since the enumeration is left out.
      if (auto monitor = describe(handle)) out.push_back(*monitor);
    }
    return out;
  }
};

}  // namespace

Monitors& system_monitors() {
  static Win32Monitors monitors;
  return monitors;
}

}  // namespace corvanth::os
