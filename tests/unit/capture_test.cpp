// Pictures: halving, cutting, the window's visible frame, and the BMP and
// PNG files, the PNG read back with libpng's own reader.
#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/crop.h"
#include "capture/encode.h"
#include "capture/scale.h"
#include "capture/take.h"
#include "fakes/fake_pictures.h"

namespace corvanth {
namespace {

using Pixels = std::vector<std::uint8_t>;

// A picture whose pixel (x, y) has blue x, green y, red 7 and alpha 255.
Picture numbered(std::uint32_t width, std::uint32_t height) {
  Picture picture{{}, width, height};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
  return picture;
}

TEST(HalveUntilFits, HalvesByTwoByTwoAveragesUntilTheLongerSideFits) {
  struct Case {
    std::uint32_t width, height, limit, want_width, want_height;
  } cases[] = {
      {5, 3, 2, 2, 1},         // the odd last column and row are dropped
      {3, 1, 1, 3, 1},         // a height below 2 cannot be halved
      {4000, 100, 2000, 2000, 50},
      {2000, 10, 2000, 2000, 10},  // the limit is inclusive
      {9, 9, 2, 2, 2},         // two passes: 9 -> 4 -> 2
  };
  for (const Case& c : cases) {
    const Picture out = halve_until_fits(numbered(c.width, c.height), c.limit);
    EXPECT_EQ(out.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(out.height, c.want_height) << c.width << "x" << c.height;
    EXPECT_EQ(out.pixels.size(), std::size_t{out.width} * out.height * 4);
  }
  // 5 x 3 to 2 x 1 comes from the top-left 4 x 2: blues (0+1+0+1)/4 and (2+3+2+3)/4, greens (0+0+1+1)/4.
  const Picture small = halve_until_fits(numbered(5, 3), 2);
  EXPECT_EQ(small.pixels, (Pixels{0, 0, 7, 255, 2, 0, 7, 255}));
}

TEST(HalveUntilFits, RoundsEachChannelDown) {
  Picture picture{{1, 0, 0, 255, 2, 0, 0, 255, 2, 0, 0, 255, 2, 0, 0, 255}, 2, 2};
  EXPECT_EQ(halve_until_fits(picture, 1).pixels, (Pixels{1, 0, 0, 255}));  // 7 / 4
}

TEST(CropPixels, CopiesTheRectanglesRowsPacked) {
  const Picture picture = numbered(6, 5);
  const Pixels cut = crop_pixels(picture.pixels, 6, {2, 1, 3, 2});
  EXPECT_EQ(cut, (Pixels{2, 1, 7, 255, 3, 1, 7, 255, 4, 1, 7, 255, 2, 2, 7, 255, 3, 2, 7, 255, 4, 2, 7, 255}));
  // A caller's rectangle past the end reads nothing beyond the source.
  EXPECT_EQ(crop_pixels(picture.pixels, 6, {0, 4, 2, 3}).size(), 2u * 3 * 4);
}

TEST(VisibleCut, KeepsThePartInsideTheFrame) {
  const os::ScreenRect rect{100, 50, 420, 290};  // 320 x 240, with invisible borders
  struct Case {
    std::optional<os::ScreenRect> frame;
    PixelRect want;
    const char* why;
  } cases[] = {
      {os::ScreenRect{107, 50, 413, 283}, {7, 0, 306, 233}, "resize borders left out"},
      {std::nullopt, {0, 0, 320, 240}, "no frame: the whole picture"},
      {os::ScreenRect{500, 500, 600, 600}, {0, 0, 320, 240}, "no common area: the whole picture"},
      {os::ScreenRect{0, 0, 1000, 1000}, {0, 0, 320, 240}, "a larger frame is held to the picture"},
  };
  for (const Case& c : cases) EXPECT_EQ(visible_cut(rect, c.frame, 320, 240), c.want) << c.why;
}

TEST(PictureWindow, AnswersTheFrameSizedPictureOrTheSentence) {
  os::fake::FakeScreenPictures pictures;
  os::WindowShot shot;
  shot.picture = numbered(20, 10);
  shot.rect = {-15, 0, 5, 10};  // partly off the screen
  shot.frame = os::ScreenRect{-12, 0, 3, 8};
  pictures.windows[7] = shot;
  pictures.windows[8] = std::string("The window has no size on screen.");
  os::WindowShot broken;
  broken.picture = {Pixels(12), 2, 2};
  pictures.windows[9] = broken;

  auto taken = picture_window(pictures, 7);
  ASSERT_TRUE(std::holds_alternative<Picture>(taken));
  const Picture& picture = std::get<Picture>(taken);
  EXPECT_EQ(picture.width, 15u);
  EXPECT_EQ(picture.height, 8u);
  EXPECT_EQ(picture.pixels[0], 3);  // starts at column 3 of the window's picture
  EXPECT_EQ(std::get<std::string>(picture_window(pictures, 8)), "The window has no size on screen.");
  EXPECT_EQ(std::get<std::string>(picture_window(pictures, 1)), "The window has closed.");
  EXPECT_EQ(std::get<std::string>(picture_window(pictures, 9)), "The window's picture came back incomplete.");
}

TEST(PictureScreenArea, RefusesAreasTooLargeToHoldBeforeAskingTheDesktop) {
  os::fake::FakeScreenPictures pictures;
  EXPECT_EQ(std::get<std::string>(picture_screen_area(pictures, 0, 0, 70000, 70000)),
            "The screen area is too large to picture.");
  EXPECT_TRUE(pictures.taken_calls().empty());
  pictures.screen_failure = "The device is not ready.";
  EXPECT_EQ(std::get<std::string>(picture_screen_area(pictures, 0, 0, 2, 2)), "The device is not ready.");
  pictures.screen_failure.reset();
  pictures.taken_calls();
  const auto pixels = std::get<Pixels>(picture_screen_area(pictures, -1920, 5, 3, 2));
  EXPECT_EQ(pixels.size(), 24u);
  EXPECT_EQ(pictures.taken_calls(), std::vector<std::string>{"-1920,5 3x2"});
}

TEST(Encode, BgraToRgbDropsAlphaAndLooseBytes) {
  EXPECT_EQ(bgra_to_rgb(Pixels{10, 20, 30, 255, 1, 2}), (Pixels{30, 20, 10}));
}

TEST(Encode, BmpOfTwoPixelsIsTheGoldenFile) {
  const Pixels pixels{1, 2, 3, 255, 4, 5, 6, 255};
  const Pixels want{'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header
                    40, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,       // size, width 2, height -1
                    1, 0, 32, 0, 0, 0, 0, 0, 8, 0, 0, 0,                   // planes, bits, BI_RGB, 8 bytes
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // resolution and colours
                    1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(encode_bmp(2, 1, pixels), want);
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  Pixels rgb;
  std::vector<std::string> chunks;
  int colour_type = -1;
  int bit_depth = -1;
  int interlace = -1;
};

// libpng's own reader, from memory; the chunk names from the file's bytes.
Decoded decode(const Pixels& file) {
  Decoded out;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = std::uint32_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    out.chunks.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    at += 12 + length;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return out;
  out.colour_type = (image.format & PNG_FORMAT_FLAG_COLOR) ? 2 : 0;
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return out;
  out.width = image.width;
  out.height = image.height;
  // The header's own fields.
  out.bit_depth = file[24];
  out.colour_type = file[25];
  out.interlace = file[28];
  return out;
}

TEST(Encode, PngDecodesToTheSamePixelsWithEitherWriter) {
  const Picture picture = numbered(37, 11);
  const Pixels want = bgra_to_rgb(picture.pixels);
  for (auto encoder : {&encode_png, &encode_png_zlib}) {
    auto encoded = encoder(picture.width, picture.height, picture.pixels);
    ASSERT_TRUE(std::holds_alternative<Pixels>(encoded)) << std::get<std::string>(encoded);
    const Pixels& file = std::get<Pixels>(encoded);
    EXPECT_EQ(Pixels(file.begin(), file.begin() + 8), (Pixels{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    const Decoded decoded = decode(file);
    EXPECT_EQ(decoded.width, 37u);
    EXPECT_EQ(decoded.height, 11u);
    EXPECT_EQ(decoded.bit_depth, 8);
    EXPECT_EQ(decoded.colour_type, 2);
    EXPECT_EQ(decoded.interlace, 0);
    EXPECT_EQ(decoded.rgb, want);
    ASSERT_FALSE(decoded.chunks.empty());
    EXPECT_EQ(decoded.chunks.front(), "IHDR");
    EXPECT_EQ(decoded.chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < decoded.chunks.size(); ++i) EXPECT_EQ(decoded.chunks[i], "IDAT");
  }
}

TEST(Encode, PngRefusesWhatItCannotWrite) {
  for (auto encoder : {&encode_png, &encode_png_zlib}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(encoder(0, 5, Pixels{})));
    EXPECT_TRUE(std::holds_alternative<std::string>(encoder(2, 2, Pixels(15))));
  }
}

}  // namespace
}  // namespace corvanth
