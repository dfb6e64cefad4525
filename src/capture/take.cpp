/*
 * Takes pictures of a window or a screen area through the picture service and checks that the
 * pixels match the stated size before handing them on. Window pictures are also cut down to the
 * window's frame when one is known. Failures travel as text in the same variant as the result.
 */
#include "capture/take.h"

#include <algorithm>

#include "capture/crop.h"

namespace corvanth {

// Intersects the frame with the window's rectangle and turns the result into picture coordinates.
// Without a frame, or when nothing would be left, it answers the whole picture, so the cut is
// empty only if the picture is.
PixelRect visible_cut(const os::ScreenRect& rect, const std::optional<os::ScreenRect>& frame, std::uint32_t width,
                      std::uint32_t height) {
  const PixelRect whole{0, 0, width, height};
  if (!frame) return whole;
  // Subtracting rect.left makes the edge relative to the picture, in 64 bits so the difference
  // can't overflow. A window from -8 to 1928 with a frame from 0 to 1920 gives left 8 and right
  // 1928, a cut 1920 wide.
  const std::int64_t left = std::int64_t{std::max(frame->left, rect.left)} - rect.left;
  const std::int64_t right = std::int64_t{std::min(rect.right, frame->right)} - rect.left;
  const std::int64_t top = std::int64_t{std::max(frame->top, rect.top)} - rect.top;
  const std::int64_t bottom = std::int64_t{std::min(rect.bottom, frame->bottom)} - rect.top;
  if (!(left < right && top < bottom)) return whole;
  // Held inside the picture, should the window have changed size meanwhile.
  const auto clamp = [](std::int64_t value, std::uint32_t most) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, most));
  };
  const std::uint32_t l = clamp(left, width);
  const std::uint32_t t = clamp(top, height);
  const std::uint32_t r = clamp(right, width);
  const std::uint32_t b = clamp(bottom, height);
  // Clamping can empty the cut: edges 120 and 300 in a picture 100 wide both become 100.
  if (!(l < r && t < b)) return whole;
  return {l, t, r - l, b - t};
}

std::variant<Picture, std::string> picture_window(os::ScreenPictures& pictures, os::WindowHandle window) {
  auto taken = pictures.window_shot(window);
  if (auto* failure = std::get_if<std::string>(&taken)) return std::move(*failure);
  os::WindowShot& shot = std::get<os::WindowShot>(taken);
  Picture& whole = shot.picture;
  // Checked before cropping, which would otherwise fill missing pixels with zeros and hide the
  // shortfall.
  if (whole.pixels.size() != std::size_t{whole.width} * whole.height * 4)
    return std::string("The window's picture came back incomplete.");
  const PixelRect cut = visible_cut(shot.rect, shot.frame, whole.width, whole.height);
  if (cut == PixelRect{0, 0, whole.width, whole.height}) return std::move(whole);
  return Picture{crop_pixels(whole.pixels, whole.width, cut), cut.width, cut.height};
}

std::variant<std::vector<std::uint8_t>, std::string> picture_screen_area(os::ScreenPictures& pictures,
                                                                        std::int32_t left, std::int32_t top,
                                                                        std::uint32_t width, std::uint32_t height) {
  // Tested first, so an oversized area is refused without asking the service for it.
  if (!os::picture_fits(width, height)) return std::string("The screen area is too large to picture.");
  auto taken = pictures.screen_area(left, top, width, height);
  if (auto* pixels = std::get_if<std::vector<std::uint8_t>>(&taken)) {
    if (pixels->size() != std::size_t{width} * height * 4) return std::string("The screen picture came back incomplete.");
  }
  // Complete pixels and the service's own failure text both pass through unchanged.
  return taken;
}

}  // namespace corvanth
