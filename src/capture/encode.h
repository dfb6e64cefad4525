#pragma once
// Pictures as files: PNG (what pages send to the Kelto API and the card
// shows) and BMP (the frozen monitors served to the snip overlays).
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvanth {

using Bytes8 = std::vector<std::uint8_t>;

// 3 bytes a pixel, red, green, blue, from 32-bit blue-green-red-alpha
// pixels; the alpha byte is dropped, and bytes after the last whole pixel
// are ignored.
Bytes8 bgra_to_rgb(std::span<const std::uint8_t> pixels);

// The deflate level of every PNG we write: screen pictures are made while a
// person waits, so speed comes before the last bytes.
inline constexpr int kPngDeflateLevel = 3;

// An 8-bit RGB PNG (colour type 2, not interlaced) with IHDR, IDAT and IEND
// only; or the encoder's own description of its failure. Pixels that do
// not match the size, and sizes PNG cannot hold, are refused.
std::variant<Bytes8, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels);

// The same file written straight with zlib, for builds without libpng (the
// Windows build); encode_png uses it there.
std::variant<Bytes8, std::string> encode_png_zlib(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> pixels);

// A 32-bit top-down BMP: the 54-byte header (file header and
// BITMAPINFOHEADER with a negative height) and the pixels unchanged. The
// caller keeps the byte count within a signed 32-bit number
// (os::picture_fits).
Bytes8 encode_bmp(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);
// Its 54 header bytes alone, for `pixel_bytes` bytes of pixels to follow.
Bytes8 bmp_header(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bytes);

}  // namespace corvanth
