// Screen and window pictures on Windows, with GDI: a window draws itself
// into a memory bitmap (PrintWindow with PW_RENDERFULLCONTENT, which also
// gets windows drawn by DirectComposition), the screen is copied with
// BitBlt (CAPTUREBLT takes layered windows too); the rows come back
// top-down through GetDIBits. The visible frame is DWM's extended frame
// bounds: the window rectangle less its invisible resize borders.
//
// Every device context, bitmap and selection is given back on every path.
#include <windows.h>
#include <dwmapi.h>

#include "os/pictures.h"
#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

constexpr UINT kRenderFullContent = 2;  // PW_RENDERFULLCONTENT
constexpr DWORD kCopyWithLayers = SRCCOPY | CAPTUREBLT;

// The header GetDIBits reads rows with: 32-bit pixels, top row first.
BITMAPINFO top_down_header(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for the top row first; a positive one would give the picture upside
  // down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// GDI drawing does not maintain the fourth byte of a 32-bit pixel, so it may well be 0, which
// reads as transparent where it is taken for alpha. Starting at 3 in steps of 4 touches that byte
// alone.
void make_opaque(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

// Takes the code as an argument because further system calls can overwrite the last error. Without
// a system text for it, code 5 would read "Windows error 5".
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "Windows error " + std::to_string(code);
  return win32::to_utf8(message);
}

// A memory context with a compatible bitmap selected into it, released in reverse.
class MemoryBitmap {
 public:
  // Each step runs only if the one before it succeeded, so old_ is set only when the context, the
  // bitmap and the selection all worked.
  MemoryBitmap(HDC screen, int width, int height)
      : screen_(screen),
        memory_(CreateCompatibleDC(screen)),
        bitmap_(memory_ ? CreateCompatibleBitmap(screen, width, height) : nullptr),
        old_(bitmap_ ? SelectObject(memory_, bitmap_) : nullptr) {}
  // The bitmap has to leave the context before it can be deleted. After read_rows old_ is already
  // null and that step is skipped.
  ~MemoryBitmap() {
    if (old_) SelectObject(memory_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (memory_) DeleteDC(memory_);
  }
  MemoryBitmap(const MemoryBitmap&) = delete;
  MemoryBitmap& operator=(const MemoryBitmap&) = delete;

  // Turns false again after read_rows, so it is to be asked before drawing, and drawing has to
  // come before reading.
  bool ready() const { return old_ != nullptr; }
  HDC dc() const { return memory_; }
  // The rows read, top first; the bitmap is put back first as GetDIBits requires.
  int read_rows(std::vector<std::uint8_t>& pixels, int width, int height) {
    if (old_) {
      SelectObject(memory_, old_);
      old_ = nullptr;
    }
    BITMAPINFO info = top_down_header(width, height);
    return GetDIBits(screen_, bitmap_, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  }

 private:
  // Members are initialised in the order declared here, and each initialiser uses the ones above
  // it, so the order must stay.
  HDC screen_;
  HDC memory_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// Holds the device context of the whole screen. One obtained with GetDC goes back through
// ReleaseDC, not DeleteDC.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

class Win32Pictures final : public ScreenPictures {
 public:
  std::variant<WindowShot, std::string> window_shot(WindowHandle handle) override {
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    RECT rect{};
    if (!handle || !GetWindowRect(window, &rect)) return std::string("The window has closed.");
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return std::string("The window has no size on screen.");
    // Checked before the buffer is allocated: a window of 1920 by 1080 already takes 8,294,400
    // bytes.
    if (!picture_fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
      return std::string("The window couldn't be pictured.");

    WindowShot shot;
    shot.picture.width = static_cast<std::uint32_t>(width);
    shot.picture.height = static_cast<std::uint32_t>(height);
    shot.picture.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    ScreenDc screen;
    if (!screen.get()) return std::string("The window couldn't be pictured.");
    bool printed = false;
    int rows = 0;
    {
      MemoryBitmap bitmap(screen.get(), width, height);
      if (bitmap.ready()) {
        printed = PrintWindow(window, bitmap.dc(), kRenderFullContent) != FALSE;
        // Rows are read even if PrintWindow failed; printed is checked first below, so those
        // pixels are never returned.
        rows = bitmap.read_rows(shot.picture.pixels, width, height);
      }
    }
    if (!printed) return std::string("The window couldn't be pictured.");
    // GetDIBits returns the number of rows it copied; fewer than asked for would leave part of the
    // picture as the zeros it was filled with.
    if (rows != height) return std::string("The window's picture came back incomplete.");
    make_opaque(shot.picture.pixels);

    shot.rect = {rect.left, rect.top, rect.right, rect.bottom};
    RECT frame{};
    // Failing to get the frame does not fail the shot: the picture is returned with shot.frame
    // left as it was constructed.
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame)))
      shot.frame = ScreenRect{frame.left, frame.top, frame.right, frame.bottom};
    return shot;
  }

  std::variant<std::vector<std::uint8_t>, std::string> screen_area(std::int32_t left, std::int32_t top,
                                                                  std::uint32_t width, std::uint32_t height) override {
    // The GDI calls take int sizes, so a side above 0x7fffffff would turn negative in the casts
    // below.
    if (!picture_fits(width, height) || width > 0x7fffffffu || height > 0x7fffffffu)
      return std::string("The screen area is too large to picture.");
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0);
    // An empty area is a valid request, answered with no pixels before any GDI call.
    if (width == 0 || height == 0) return pixels;
    ScreenDc screen;
    if (!screen.get()) return system_message(GetLastError());
    DWORD copy_error = 0;
    bool copied = false;
    int rows = 0;
    {
      MemoryBitmap bitmap(screen.get(), w, h);
      if (!bitmap.ready()) return system_message(GetLastError());
      // left and top are virtual-screen coordinates and may be negative, on a monitor left of the
      // primary one.
      copied = BitBlt(bitmap.dc(), 0, 0, w, h, screen.get(), left, top, kCopyWithLayers) != FALSE;
      // Kept at once, because read_rows and the release of the bitmap make further calls that can
      // replace the last error.
      if (!copied) copy_error = GetLastError();
      rows = bitmap.read_rows(pixels, w, h);
    }
    if (!copied) return system_message(copy_error);
    if (rows != h) return std::string("The screen picture came back incomplete.");
    make_opaque(pixels);
    return pixels;
  }
};

}  // namespace

ScreenPictures& system_screen_pictures() {
  static Win32Pictures pictures;
  return pictures;
}

}  // namespace corvanth::os
