// An 8-bit RGB PNG written straight with zlib: the signature, IHDR, one
// IDAT of the deflated rows (each with filter "Sub", which suits screen
// pictures), and IEND.
#include <zlib.h>

#include <cstring>

#include "capture/encode.h"

namespace corvanth {

namespace {

void put_be32(Bytes8& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes8& out, const char type[4], const std::uint8_t* data, std::size_t length) {
  put_be32(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (length) out.insert(out.end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + start, length + 4);
  put_be32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::variant<Bytes8, std::string> encode_png_zlib(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> pixels) {
  if (pixels.size() != std::uint64_t{width} * height * 4) return std::string("The picture's pixels don't match its size.");
  if (width == 0 || height == 0) return std::string("Image width or height is zero in IHDR");
  if (width > 0x7fffffffu || height > 0x7fffffffu) return std::string("Image width or height exceeds the PNG limit");
  const std::size_t row = std::size_t{width} * 3;
  // The filtered rows: a filter byte, then each byte minus the byte of the pixel to its left.
  Bytes8 raw((row + 1) * height);
  const std::uint8_t* in = pixels.data();
  std::uint8_t* out = raw.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    *out++ = 1;  // Sub
    std::uint8_t left[3] = {0, 0, 0};
    for (std::uint32_t x = 0; x < width; ++x, in += 4) {
      const std::uint8_t rgb[3] = {in[2], in[1], in[0]};
      for (int c = 0; c < 3; ++c) {
        *out++ = static_cast<std::uint8_t>(rgb[c] - left[c]);
        left[c] = rgb[c];
      }
    }
  }
  z_stream stream{};
  if (deflateInit(&stream, kPngDeflateLevel) != Z_OK) return std::string("zlib could not start");
  Bytes8 deflated(deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = raw.data();
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = deflated.data();
  stream.avail_out = static_cast<uInt>(deflated.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::string("zlib could not compress the picture");
  deflated.resize(written);

  Bytes8 png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::uint8_t header[13];
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;   // bit depth
  header[9] = 2;   // RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  put_chunk(png, "IHDR", header, sizeof header);
  put_chunk(png, "IDAT", deflated.data(), deflated.size());
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace corvanth
