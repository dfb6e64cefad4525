// Screen and window pictures against Wine's GDI: a window painting a known
// pattern (red left half, blue right half) is pictured through the screen
// and by itself, and closed windows and oversized areas give their sentences.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <variant>
#include <vector>

#include "capture/encode.h"
#include "capture/take.h"
#include "os/pictures.h"

namespace corvanth::os {
namespace {

constexpr COLORREF kLeft = RGB(200, 30, 40);
constexpr COLORREF kRight = RGB(20, 40, 220);

void paint_pattern(HWND window, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  RECT left = client;
  left.right = client.right / 2;
  RECT right = client;
  right.left = left.right;
  HBRUSH red = CreateSolidBrush(kLeft);
  HBRUSH blue = CreateSolidBrush(kRight);
  FillRect(dc, &left, red);
  FillRect(dc, &right, blue);
  DeleteObject(red);
  DeleteObject(blue);
}

LRESULT CALLBACK pattern_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    paint_pattern(window, dc);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_PRINTCLIENT) {
    paint_pattern(window, reinterpret_cast<HDC>(wparam));
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wparam, lparam);
}

void pump_for(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (GetTickCount() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

struct PatternWindow {
  HWND handle = nullptr;
  PatternWindow(int x, int y, int width, int height, DWORD style) {
    static const ATOM kind = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = pattern_proc;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"CorvanthPatternWindow";
      c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      return RegisterClassW(&c);
    }();
    (void)kind;
    handle = CreateWindowExW(WS_EX_TOPMOST, L"CorvanthPatternWindow", L"pattern", style, x, y, width, height, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(handle, SW_SHOWNORMAL);
    UpdateWindow(handle);
    pump_for(300);
  }
  ~PatternWindow() {
    if (handle) DestroyWindow(handle);
  }
  WindowHandle id() const { return reinterpret_cast<WindowHandle>(handle); }
};

// The pixel's blue, green, red; alpha must be 255.
COLORREF at(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  EXPECT_EQ(pixels[i + 3], 255);
  return RGB(pixels[i + 2], pixels[i + 1], pixels[i]);
}

TEST(Pictures, AScreenAreaHoldsWhatTheWindowPainted) {
  PatternWindow window(60, 70, 120, 80, WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(window.handle);
  auto taken = picture_screen_area(system_screen_pictures(), 60, 70, 120, 80);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(taken)) << std::get<std::string>(taken);
  const auto& pixels = std::get<std::vector<std::uint8_t>>(taken);
  ASSERT_EQ(pixels.size(), 120u * 80 * 4);
  EXPECT_EQ(at(pixels, 120, 5, 5), kLeft);
  EXPECT_EQ(at(pixels, 120, 55, 75), kLeft);
  EXPECT_EQ(at(pixels, 120, 65, 5), kRight);
  EXPECT_EQ(at(pixels, 120, 119, 79), kRight);
  // The same area one pixel further right starts one pixel later.
  auto shifted = std::get<std::vector<std::uint8_t>>(picture_screen_area(system_screen_pictures(), 61, 70, 120, 80));
  EXPECT_EQ(at(shifted, 120, 58, 10), kLeft);
  EXPECT_EQ(at(shifted, 120, 59, 10), kRight);
}

TEST(Pictures, AWindowPicturesItselfAtItsFrameSize) {
  PatternWindow window(200, 150, 160, 100, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_TRUE(window.handle);
  RECT rect{};
  GetWindowRect(window.handle, &rect);
  auto taken = picture_window(system_screen_pictures(), window.id());
  ASSERT_TRUE(std::holds_alternative<Picture>(taken)) << std::get<std::string>(taken);
  const Picture& picture = std::get<Picture>(taken);
  // Wine keeps no invisible borders: the frame is the window rectangle.
  EXPECT_EQ(picture.width, static_cast<std::uint32_t>(rect.right - rect.left));
  EXPECT_EQ(picture.height, static_cast<std::uint32_t>(rect.bottom - rect.top));
  // The window drew itself: its red half, then its blue half, along a row.
  // Where the client area lands differs: Windows puts it inside the frame,
  // Wine's PrintWindow at the picture's corner with no frame drawn.
  RECT inner{};
  GetClientRect(window.handle, &inner);
  const std::uint32_t row = static_cast<std::uint32_t>(inner.bottom) / 2;
  std::vector<COLORREF> seen;
  for (std::uint32_t x = 0; x < picture.width; ++x) {
    const COLORREF colour = at(picture.pixels, picture.width, x, row);
    if ((colour == kLeft || colour == kRight) && (seen.empty() || seen.back() != colour)) seen.push_back(colour);
  }
  EXPECT_EQ(seen, (std::vector<COLORREF>{kLeft, kRight}));
  // It makes a PNG.
  EXPECT_TRUE(std::holds_alternative<Bytes8>(encode_png(picture.width, picture.height, picture.pixels)));
}

TEST(Pictures, GoneWindowsAndHugeAreasAreRefused) {
  HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(std::get<std::string>(picture_window(system_screen_pictures(), reinterpret_cast<WindowHandle>(gone))),
            "The window has closed.");
  PatternWindow flat(10, 10, 0, 0, WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(std::get<std::string>(picture_window(system_screen_pictures(), flat.id())),
            "The window has no size on screen.");
  EXPECT_EQ(std::get<std::string>(picture_screen_area(system_screen_pictures(), 0, 0, 100000, 100000)),
            "The screen area is too large to picture.");
}

}  // namespace
}  // namespace corvanth::os
