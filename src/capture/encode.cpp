/*
 * Reorders pixels for the PNG writers and builds BMP files by putting a header before the
 * untouched pixels.
 */
#include "capture/encode.h"

#include <cstring>

namespace corvanth {

namespace {

// Shifting writes the lowest byte first whatever the machine's byte order, as BMP requires.
void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Bytes8 bgra_to_rgb(std::span<const std::uint8_t> pixels) {
  const std::size_t count = pixels.size() / 4;
  Bytes8 rgb(count * 3);
  const std::uint8_t* in = pixels.data();
  std::uint8_t* out = rgb.data();
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
  return rgb;
}

Bytes8 bmp_header(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bytes) {
  // The vector starts zeroed, so fields not set below, such as the compression type, stay 0
  // (uncompressed).
  Bytes8 header(54);
  std::uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  // The whole file's size: a 2 x 2 picture has 16 pixel bytes, giving 70.
  put32(h + 2, pixel_bytes + 54);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, width);
  // Minus the height, in two's complement: rows run from the top down.
  put32(h + 22, 0u - height);
  h[26] = 1;
  h[28] = 32;
  put32(h + 34, pixel_bytes);
  return header;
}

Bytes8 encode_bmp(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  Bytes8 file = bmp_header(width, height, static_cast<std::uint32_t>(pixels.size()));
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

}  // namespace corvanth
