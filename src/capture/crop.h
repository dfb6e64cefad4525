#pragma once
// Cutting a rectangle out of a picture.
#include <cstdint>
#include <span>
#include <vector>

#include "capture/picture.h"

namespace corvanth {

// The pixels of `rect`, packed (rect.width x rect.height x 4 bytes), out of
// `pixels`, whose rows are `row_length` pixels long. The rectangle must lie
// inside the source: callers clamp it first. Rows the source does not hold
// in full come back black rather than read past its end.
std::vector<std::uint8_t> crop_pixels(std::span<const std::uint8_t> pixels, std::uint32_t row_length,
                                      const PixelRect& rect);

}  // namespace corvanth
