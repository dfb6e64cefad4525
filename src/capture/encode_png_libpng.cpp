// encode_png on libpng (the Linux build).
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "capture/encode.h"

namespace corvanth {

namespace {

struct Output {
  Bytes8 bytes;
  char error[200] = {};
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + length);
}

void on_error(png_structp png, png_const_charp message) {
  auto* out = static_cast<Output*>(png_get_error_ptr(png));
  std::strncpy(out->error, message ? message : "PNG encoding failed", sizeof out->error - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: libpng leaves it by longjmp.
bool write_png(Output& out, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
  if (!png) {
    std::strncpy(out.error, "PNG encoding failed: out of memory", sizeof out.error - 1);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::strncpy(out.error, "PNG encoding failed: out of memory", sizeof out.error - 1);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, on_write, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // One filter ("Sub") and a quick deflate level: trying every filter on
  // every row at the default level took 2 to 4 times as long for a screen
  // picture, to save about a quarter of its bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, kPngDeflateLevel);
  png_write_info(png, info);
  const std::size_t row = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + y * row));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::variant<Bytes8, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels) {
  if (pixels.size() != std::uint64_t{width} * height * 4) return std::string("The picture's pixels don't match its size.");
  const Bytes8 rgb = bgra_to_rgb(pixels);
  Output out;
  if (!write_png(out, width, height, rgb.data())) return std::string(out.error);
  return std::move(out.bytes);
}

}  // namespace corvanth
