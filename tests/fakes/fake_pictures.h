#pragma once
// Pictures for tests: a screen whose every pixel is a function of where it
// is (so a test can tell which part was taken), windows with scripted
// shots or failures, and a log of the areas asked for.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/pictures.h"

namespace corvanth::os::fake {

// Blue, green, red, alpha of the test screen at (x, y).
inline std::uint32_t screen_pattern(std::int32_t x, std::int32_t y) {
  const auto b = static_cast<std::uint32_t>(x) & 0xff;
  const auto g = static_cast<std::uint32_t>(y) & 0xff;
  const auto r = (static_cast<std::uint32_t>(x) >> 8 ^ static_cast<std::uint32_t>(y) >> 8) & 0xff;
  return b | g << 8 | r << 16 | 0xffu << 24;
}

class FakeScreenPictures final : public ScreenPictures {
 public:
  std::variant<WindowShot, std::string> window_shot(WindowHandle window) override {
    std::lock_guard lock(lock_);
    auto it = windows.find(window);
    if (it == windows.end()) return std::string("The window has closed.");
    return it->second;
  }

  std::variant<std::vector<std::uint8_t>, std::string> screen_area(std::int32_t left, std::int32_t top,
                                                                  std::uint32_t width, std::uint32_t height) override {
    std::function<void()> before;
    {
      std::lock_guard lock(lock_);
      calls.push_back(std::to_string(left) + "," + std::to_string(top) + " " + std::to_string(width) + "x" +
                      std::to_string(height));
      before = before_area;
    }
    if (before) before();
    std::lock_guard lock(lock_);
    if (screen_failure) return *screen_failure;
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t colour = screen_pattern(left + static_cast<std::int32_t>(x), top + static_cast<std::int32_t>(y));
        for (int i = 0; i < 4; ++i) pixels.push_back(static_cast<std::uint8_t>(colour >> (8 * i)));
      }
    return pixels;
  }

  std::vector<std::string> taken_calls() {
    std::lock_guard lock(lock_);
    return std::exchange(calls, {});
  }

  // Set by the test before use (or under its own care while threads run).
  std::map<WindowHandle, std::variant<WindowShot, std::string>> windows;
  std::optional<std::string> screen_failure;
  // Runs before each screen area is taken, outside the fake's lock.
  std::function<void()> before_area;

 private:
  std::mutex lock_;
  std::vector<std::string> calls;
};

}  // namespace corvanth::os::fake
