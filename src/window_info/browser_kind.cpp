#include "window_info/browser_kind.h"

#include <algorithm>
#include <array>
#include <string>

#include "support/text.h"

namespace corvanth {

namespace {

using namespace std::string_view_literals;

constexpr std::array kChromiumNames = {
    "brave"sv,          "opera"sv,          "chrome"sv,          "msedge"sv,
    "vivaldi"sv,        "chromium"sv,       "google-chrome"sv,   "brave-browser"sv,
    "microsoft-edge"sv, "vivaldi-stable"sv, "chromium-browser"sv, "google-chrome-beta"sv,
    "microsoft-edge-dev"sv, "microsoft-edge-beta"sv, "google-chrome-unstable"sv};

constexpr std::array kFirefoxNames = {"floorp"sv,    "firefox"sv,     "waterfox"sv,
                                      "librewolf"sv, "firefox-esr"sv, "firefoxdeveloperedition"sv};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

}  // namespace

BrowserKind browser_kind(std::string_view app) {
  const std::string name = to_lower(app);
  if (is_one_of(name, kChromiumNames)) return BrowserKind::Chromium;
  if (is_one_of(name, kFirefoxNames)) return BrowserKind::Firefox;
  return BrowserKind::NotBrowser;
}

}  // namespace corvanth
