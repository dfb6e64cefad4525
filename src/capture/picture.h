#pragma once
// Pictures as the rest of the program handles them: 32-bit pixels (blue,
// green, red, alpha), rows top to bottom, packed. Defined with the picture
// service (os/pictures.h), which fills them.
#include <cstdint>

#include "os/pictures.h"

namespace corvanth {

using os::Picture;

// A rectangle inside a picture.
struct PixelRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

}  // namespace corvanth
