#include "browser_extension/readers.h"

#include <chrono>

#include "browser_extension/page_verdict.h"

namespace corvanth::browser_extension {

namespace {

// Each call into the browser waits at most 400 ms; the whole probe, which
// delays the pill, at most a second.
constexpr std::chrono::milliseconds kProbeTime{1000};

}  // namespace

selection::PageVerdict ExtensionReaders::extension_handles_page(std::string_view app, os::WindowHandle window) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeTime;
  auto windows = windows_;
  return browser_extension::extension_handles_page(
      current_status(*check_), app, [windows, window] { return windows ? windows->window_title(window) : std::string(); },
      tree_, deadline);
}

std::optional<selection::BrowserFamily> ExtensionReaders::browser_family(std::string_view app) {
  return browser_extension::browser_family(app);
}

}  // namespace corvanth::browser_extension
