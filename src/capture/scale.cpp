/*
 * Shrinks a picture by repeated halving, each pass building a new picture from the last, so the
 * result may end well below the limit.
 */
#include "capture/scale.h"

#include <algorithm>
#include <utility>

namespace corvanth {

namespace {

Picture halve(const Picture& source) {
  Picture half;
  half.width = source.width / 2;
  half.height = source.height / 2;
  half.pixels.resize(std::size_t{half.width} * half.height * 4);
  const std::size_t row = std::size_t{source.width} * 4;
  std::uint8_t* out = half.pixels.data();
  for (std::uint32_t y = 0; y < half.height; ++y) {
    const std::uint8_t* top = source.pixels.data() + std::size_t{2 * y} * row;
    // This row exists even for an odd height, because half.height is rounded down: 5 rows give y
    // up to 1, reading rows 2 and 3.
    const std::uint8_t* bottom = top + row;
    for (std::uint32_t x = 0; x < half.width; ++x) {
      const std::size_t at = std::size_t{2 * x} * 4;
      for (std::size_t channel = 0; channel < 4; ++channel) {
        // Summed as unsigned so four bytes can't overflow: 10, 11, 12 and 14 make 47, stored as
        // 11.
        const unsigned sum = unsigned{top[at + channel]} + top[at + 4 + channel] + bottom[at + channel] +
                             bottom[at + 4 + channel];
        *out++ = static_cast<std::uint8_t>(sum / 4);
      }
    }
  }
  return half;
}

}  // namespace

Picture halve_until_fits(Picture picture, std::uint32_t limit) {
  // A picture whose pixels do not match its size is left as it came.
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) return picture;
  // With limit 1568, 4000 x 3000 goes to 2000 x 1500, then 1000 x 750. A 5000 x 1 strip stays over
  // the limit.
  while (picture.width >= 2 && picture.height >= 2 && std::max(picture.width, picture.height) > limit)
    picture = halve(picture);
  return picture;
}

}  // namespace corvanth
