// Screen and window pictures on X11.
//
// The screen: the root window read through MIT-SHM (XShmGetImage into a
// shared segment, far quicker than XGetImage for a whole monitor), or
// XGetImage where the server cannot share memory with us (a remote display).
// Parts of an area off the root window are black.
//
// A window is read with XGetImage. A segment made for one picture costs the
// server a page fault for every page it writes into it, and the server
// serves its clients one at a time: windows pictured at once (Ask reads
// several) waited on each other's faults. A 500 x 330 window took 11 ms
// through a fresh segment and 2.4 ms plain; five at once, 33 and 7 ms each.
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
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "os/pictures.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"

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

// Reads a rectangle of a drawable through a shared segment. Answers false
// when shared memory is not to be had (the caller then reads it the plain
// way); `error` is set when the server refused the read itself.
bool read_shared(Display* dpy, Drawable drawable, Visual* visual, int depth, int x, int y, unsigned width,
                 unsigned height, std::uint8_t* out, std::size_t out_row, int& error) {
  if (!XShmQueryExtension(dpy)) return false;
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment, width, height);
  if (!image) return false;
  const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  bool attached = false;
  bool done = false;
  if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
    x11::ErrorTrap trap(dpy);
    XShmAttach(dpy, &segment);
    attached = trap.sync() == 0;
    // Marked for removal at once: it goes with the last detach, even if we crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (attached) {
      const bool read = XShmGetImage(dpy, drawable, image, x, y, AllPlanes);
      error = trap.sync();
      if (read && error == 0) {
        copy_pixels(image, out, out_row);
      } else if (error == 0) {
        error = BadImplementation;
      }
      XShmDetach(dpy, &segment);
      XSync(dpy, False);
      done = true;
    }
    shmdt(segment.shmaddr);
  } else {
    shmctl(segment.shmid, IPC_RMID, nullptr);
  }
  image->data = nullptr;  // the segment is gone; XDestroyImage frees the header alone
  XDestroyImage(image);
  return done;
}

// Reads a rectangle of a drawable, through a shared segment when `shared`;
// 0 on success, else the X error code.
int read_drawable(Display* dpy, Drawable drawable, Visual* visual, int depth, int x, int y, unsigned width,
                  unsigned height, std::uint8_t* out, std::size_t out_row, bool shared) {
  int error = 0;
  if (shared && read_shared(dpy, drawable, visual, depth, x, y, width, height, out, out_row, error)) return error;
  x11::ErrorTrap trap(dpy);
  XImage* image = XGetImage(dpy, drawable, x, y, width, height, AllPlanes, ZPixmap);
  error = trap.sync();
  if (!image) return error ? error : BadImplementation;
  copy_pixels(image, out, out_row);
  XDestroyImage(image);
  return error;
}

// The root's pixels over an area, black where the area leaves the root.
std::variant<std::vector<std::uint8_t>, std::string> root_area(Display* dpy, std::int32_t left, std::int32_t top,
                                                               std::uint32_t width, std::uint32_t height,
                                                               bool shared) {
  const int screen = DefaultScreen(dpy);
  const ::Window root = RootWindow(dpy, screen);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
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
  const int error = read_drawable(dpy, root, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), static_cast<int>(x0),
                                  static_cast<int>(y0), static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                                  at, row, shared);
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
  const int error = read_drawable(dpy, pixmap, attributes.visual, attributes.depth, 0, 0, width, height,
                                  shot.picture.pixels.data(), std::size_t{width} * 4, false);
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
    auto area = root_area(dpy, frame.left, frame.top, width, height, false);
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
    return root_area(dpy, left, top, width, height, true);
  }
};

}  // namespace

ScreenPictures& system_screen_pictures() {
  static X11Pictures pictures;
  return pictures;
}

}  // namespace corvanth::os
