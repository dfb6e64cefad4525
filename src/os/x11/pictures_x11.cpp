// Screen and window pictures on X11.
//
// The screen and windows alike are read with XGetImage, in strips of rows
// (read_drawable says why). Parts of an area off the root window are black.
//
// No shared segment: one made for each picture costs the server a page
// fault for every page it writes into it, and the server serves its clients
// one at a time: windows pictured at once (Ask reads several) waited on each
// other's faults. A 500 x 330 window took 11 ms through a fresh segment and
// 2.4 ms plain; five at once, 33 and 7 ms each. One kept between pictures
// would hold a monitor's worth of memory all the time.
//
// A window: with a compositor running (someone owns _NET_WM_CM_S<screen>)
// every top-level window keeps its own picture off screen, which XComposite
// hands out as a pixmap, so a window under others is pictured whole.
// Without one, the window is what the screen shows there: the root cut to
// the window's frame (its rectangle grown by _NET_FRAME_EXTENTS), including
// whatever lies on top of it.
//
// Everything runs on the calling thread's own connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "os/pictures.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/posix/huge_pages.h"

namespace corvanth::os {

namespace {

std::string x_error_text(Display* dpy, int code) {
  char text[160] = {};
  XGetErrorText(dpy, code, text, sizeof text);
  return std::string("The X server refused to give the picture: ") + text;
}

// The bits of one colour channel, as 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  const unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>((value * 255) / ((1ul << bits) - 1));
}

// Copies the image into 32-bit blue-green-red pixels with alpha 255, the
// first row at `out`, rows `out_row` bytes apart.
void copy_pixels(XImage* image, std::uint8_t* out, std::size_t out_row) {
  const auto width = static_cast<std::size_t>(image->width);
  const bool native = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int y = 0; y < image->height; ++y) {
    std::uint8_t* row = out + static_cast<std::size_t>(y) * out_row;
    if (native) {
      std::memcpy(row, image->data + static_cast<std::size_t>(y) * image->bytes_per_line, width * 4);
      for (std::size_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), y);
      row[x * 4 + 0] = channel(pixel, image->blue_mask);
      row[x * 4 + 1] = channel(pixel, image->green_mask);
      row[x * 4 + 2] = channel(pixel, image->red_mask);
      row[x * 4 + 3] = 255;
    }
  }
}

// The most bytes one GetImage answer carries. A large answer needs fresh
// buffers of its size at both ends of the connection, every page of them a
// fault (a whole 1920 x 1080 screen in one answer took 70 to 500 ms on a
// loaded virtual machine), and an answer past 64 KiB comes from Xvfb
// several times slower per byte: a 500 x 350 window read whole took 5 ms,
// in 64 KiB strips 0.7 ms; a 1920 x 1080 monitor in 1 MiB strips 12 to
// 24 ms, in 64 KiB strips 10 to 11 ms.
constexpr std::size_t kStripBytes = std::size_t{64} << 10;

// Reads a rectangle of a drawable in strips of rows; 0 on success, else the
// X error code.
int read_drawable(Display* dpy, Drawable drawable, int x, int y, unsigned width, unsigned height, std::uint8_t* out,
                  std::size_t out_row) {
  if (width == 0 || height == 0) return 0;
  const unsigned rows = static_cast<unsigned>(std::clamp<std::size_t>(kStripBytes / (std::size_t{width} * 4), 1, height));
  x11::ErrorTrap trap(dpy);
  for (unsigned done = 0; done < height; done += rows) {
    const unsigned strip = std::min(rows, height - done);
    // An answer that is an error gives no image; the trap then holds its code.
    XImage* image = XGetImage(dpy, drawable, x, y + static_cast<int>(done), width, strip, AllPlanes, ZPixmap);
    if (!image) {
      const int error = trap.sync();
      return error ? error : BadImplementation;
    }
    copy_pixels(image, out + std::size_t{done} * out_row, out_row);
    XDestroyImage(image);
  }
  return trap.sync();
}

// The root's pixels over an area, black where the area leaves the root.
std::variant<std::vector<std::uint8_t>, std::string> root_area(Display* dpy, std::int32_t left, std::int32_t top,
                                                               std::uint32_t width, std::uint32_t height) {
  const int screen = DefaultScreen(dpy);
  const ::Window root = RootWindow(dpy, screen);
  // Advised before its first write (a whole monitor's picture).
  const std::size_t size = std::size_t{width} * height * 4;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(size);
  prefer_huge_pages(pixels.data(), size);
  pixels.resize(size);
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{left} + width, DisplayWidth(dpy, screen));
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{top} + height, DisplayHeight(dpy, screen));
  if (x0 > left || y0 > top || x1 < std::int64_t{left} + width || y1 < std::int64_t{top} + height) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  }
  if (x0 >= x1 || y0 >= y1) return pixels;
  const std::size_t row = std::size_t{width} * 4;
  std::uint8_t* at = pixels.data() + static_cast<std::size_t>(y0 - top) * row + static_cast<std::size_t>(x0 - left) * 4;
  const int error = read_drawable(dpy, root, static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                                  static_cast<unsigned>(y1 - y0), at, row);
  if (error != 0) return x_error_text(dpy, error);
  return pixels;
}

bool compositor_runs(Display* dpy) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  const Atom selection = XInternAtom(dpy, name.c_str(), False);
  if (XGetSelectionOwner(dpy, selection) == None) return false;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 2;
  return XCompositeQueryExtension(dpy, &event_base, &error_base) && XCompositeQueryVersion(dpy, &major, &minor) &&
         (major > 0 || minor >= 2);
}

// The window's ancestor that is a child of the root: the window manager's
// frame, or the window itself without one.
::Window top_level_of(Display* dpy, ::Window window) {
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == None || parent == root) return window;
    window = parent;
  }
  return None;
}

// The top-level window's own picture, kept by the compositor.
std::optional<WindowShot> composited_shot(Display* dpy, ::Window client) {
  const ::Window top = top_level_of(dpy, client);
  if (top == None) return std::nullopt;
  XWindowAttributes attributes{};
  x11::ErrorTrap trap(dpy);
  if (!XGetWindowAttributes(dpy, top, &attributes) || trap.sync() != 0) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(attributes.width);
  const auto height = static_cast<std::uint32_t>(attributes.height);
  if (!picture_fits(width, height)) return std::nullopt;
  const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, top);
  if (trap.sync() != 0) return std::nullopt;
  WindowShot shot;
  shot.picture.width = width;
  shot.picture.height = height;
  shot.picture.pixels.resize(std::size_t{width} * height * 4);
  const int error =
      read_drawable(dpy, pixmap, 0, 0, width, height, shot.picture.pixels.data(), std::size_t{width} * 4);
  XFreePixmap(dpy, pixmap);
  trap.sync();
  if (error != 0) return std::nullopt;
  shot.rect = {attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height};
  return shot;
}

class X11Pictures final : public ScreenPictures {
 public:
  std::variant<WindowShot, std::string> window_shot(WindowHandle handle) override {
    Display* dpy = x11::thread_display();
    if (!dpy) return std::string("The window couldn't be pictured.");
    const auto window = static_cast<::Window>(handle);
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    {
      x11::ErrorTrap trap(dpy);
      ::Window child = None;
      const bool found = handle != 0 && XGetWindowAttributes(dpy, window, &attributes) &&
                         XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
      if (trap.sync() != 0 || !found) return std::string("The window has closed.");
    }
    ScreenRect frame{x, y, x + attributes.width, y + attributes.height};
    const auto extents = x11::read_items(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (extents.size() == 4) {  // left, right, top, bottom
      frame.left -= static_cast<std::int32_t>(std::min<unsigned long>(extents[0], 4096));
      frame.right += static_cast<std::int32_t>(std::min<unsigned long>(extents[1], 4096));
      frame.top -= static_cast<std::int32_t>(std::min<unsigned long>(extents[2], 4096));
      frame.bottom += static_cast<std::int32_t>(std::min<unsigned long>(extents[3], 4096));
    }
    if (frame.right <= frame.left || frame.bottom <= frame.top) return std::string("The window has no size on screen.");
    // An unmapped window is nowhere to be read from.
    if (attributes.map_state != IsViewable) return std::string("The window couldn't be pictured.");
    const auto width = static_cast<std::uint32_t>(frame.right - frame.left);
    const auto height = static_cast<std::uint32_t>(frame.bottom - frame.top);
    if (!picture_fits(width, height)) return std::string("The window couldn't be pictured.");

    if (compositor_runs(dpy)) {
      if (auto shot = composited_shot(dpy, window)) {
        shot->frame = frame;
        return std::move(*shot);
      }
    }
    auto area = root_area(dpy, frame.left, frame.top, width, height);
    if (auto* failure = std::get_if<std::string>(&area)) {
      (void)failure;
      return std::string("The window couldn't be pictured.");
    }
    WindowShot shot;
    shot.picture = {std::move(std::get<std::vector<std::uint8_t>>(area)), width, height};
    shot.rect = frame;
    return shot;
  }

  std::variant<std::vector<std::uint8_t>, std::string> screen_area(std::int32_t left, std::int32_t top,
                                                                  std::uint32_t width, std::uint32_t height) override {
    if (!picture_fits(width, height)) return std::string("The screen area is too large to picture.");
    Display* dpy = x11::thread_display();
    if (!dpy) return std::string("There is no display to picture.");
    return root_area(dpy, left, top, width, height);
  }
};

}  // namespace

ScreenPictures& system_screen_pictures() {
  static X11Pictures pictures;
  return pictures;
}

}  // namespace corvanth::os
