#pragma once
// The two picture takers: one window, cut to the part people see as the
// window, and one area of the screen.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/picture.h"
#include "os/pictures.h"

namespace corvanth {

// The window's visible frame, or the user's sentence why not.
std::variant<Picture, std::string> picture_window(os::ScreenPictures& pictures, os::WindowHandle window);

// The area's pixels (width x height x 4 bytes), or the system's description
// of the failure. An area too large to hold is refused before anything is read.
std::variant<std::vector<std::uint8_t>, std::string> picture_screen_area(os::ScreenPictures& pictures,
                                                                        std::int32_t left, std::int32_t top,
                                                                        std::uint32_t width, std::uint32_t height);

// The part of a picture of `rect` that lies inside `frame`, relative to the
// picture; the whole picture when there is no frame or the two share no area.
PixelRect visible_cut(const os::ScreenRect& rect, const std::optional<os::ScreenRect>& frame, std::uint32_t width,
                      std::uint32_t height);

}  // namespace corvanth
