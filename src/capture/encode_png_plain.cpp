// encode_png where libpng is not built (the Windows build): the zlib writer.
#include "capture/encode.h"

namespace corvanth {

std::variant<Bytes8, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels) {
  return encode_png_zlib(width, height, pixels);
}

}  // namespace corvanth
