#pragma once
// Pictures of the screen and of one window, as the desktop gives them.
//
// Pixels are 4 bytes each in the order blue, green, red, alpha, rows from
// top to bottom, packed without padding; every pixel read from the screen
// or a window has alpha 255. The core cuts, scales and encodes them
// (capture/).
//
// Any thread may ask; each backend works on the calling thread's own
// connection to the desktop and keeps no state between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "os/foreground.h"
#include "os/window_list.h"

namespace corvanth::os {

struct Picture {
  std::vector<std::uint8_t> pixels;  // width x height x 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Picture&) const = default;
};

// A window as it was pictured: the picture covers `rect` (screen pixels);
// `frame` is the part of it people see as the window, when the desktop
// tells it (Windows' invisible resize borders lie outside it).
struct WindowShot {
  Picture picture;
  ScreenRect rect;
  std::optional<ScreenRect> frame;
};

// The most bytes one picture may take: its byte count must fit in a signed
// 32-bit number (the BMP header holds it), far beyond any real screen.
inline constexpr std::uint64_t kMostPictureBytes = 0x7fffffffu - 54u;

inline bool picture_fits(std::uint64_t width, std::uint64_t height) {
  return width <= 0xffffffffu && height <= 0xffffffffu && width * height <= kMostPictureBytes / 4;
}

class ScreenPictures {
 public:
  virtual ~ScreenPictures() = default;

  // The window drawn as it is on screen, or the user's sentence why not:
  // "The window has closed.", "The window has no size on screen.", "The
  // window couldn't be pictured.", "The window's picture came back incomplete.".
  virtual std::variant<WindowShot, std::string> window_shot(WindowHandle window) = 0;

  // The pixels of a screen area (width x height x 4 bytes), or the
  // system's description of what failed. Parts of the area off every
  // screen are black.
  virtual std::variant<std::vector<std::uint8_t>, std::string> screen_area(std::int32_t left, std::int32_t top,
                                                                          std::uint32_t width,
                                                                          std::uint32_t height) = 0;
};

ScreenPictures& system_screen_pictures();

}  // namespace corvanth::os
