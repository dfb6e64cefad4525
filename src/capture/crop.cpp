/*
 * Copies a rectangle row by row into a zero-filled buffer, so bytes the source lacks stay zero,
 * alpha included.
 */
#include "capture/crop.h"

#include <algorithm>
#include <cstring>

namespace corvanth {

std::vector<std::uint8_t> crop_pixels(std::span<const std::uint8_t> pixels, std::uint32_t row_length,
                                      const PixelRect& rect) {
  const std::size_t row_bytes = std::size_t{rect.width} * 4;
  std::vector<std::uint8_t> out(row_bytes * rect.height);
  for (std::uint32_t r = 0; r < rect.height; ++r) {
    // Computed in 64 bits so large pictures don't wrap: with row_length 100, left 10 and top 2,
    // row 0 starts at byte 840.
    const std::uint64_t start = ((std::uint64_t{rect.top} + r) * row_length + rect.left) * 4;
    // A caller's fault must not read past the source.
    if (start >= pixels.size()) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(row_bytes, pixels.size() - start));
    std::memcpy(out.data() + r * row_bytes, pixels.data() + start, take);
  }
  return out;
}

}  // namespace corvanth
