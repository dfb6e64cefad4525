// A window's text on X11: AT-SPI (x11/accessibility_atspi.h), asked for the
// frame of the window's process that carries the window's title and sits
// where the window is. A program that is not on the accessibility bus
// (xterm, most programs outside GTK and Qt) has no text here.
#include <X11/Xlib.h>

#include "os/window_text.h"
#include "os/x11/accessibility_atspi.h"
#include "os/x11/connection.h"
#include "os/x11/window_facts.h"

namespace corvanth::os {

namespace {

class AtspiTextReader final : public WindowTextReader {
 public:
  AtspiTextReader(std::chrono::milliseconds timeout, SecretField secret_field)
      : timeout_(timeout), secret_field_(secret_field) {}

  FoundText window_text(WindowHandle window, TextSearch search, std::size_t max_chars) override {
    Display* display = x11::thread_display();
    if (!display) return {};
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    ::Window child = None;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
      return {};
    const auto published = x11::window_pid(display, window);
    const std::uint32_t pid =
        published ? static_cast<std::uint32_t>(*published) : x11::client_process(display, window);
    const std::string title = x11::window_title(display, window);
    const auto now = std::chrono::steady_clock::now();
    return x11::atspi_tree().window_text(pid, title, {x, y, attributes.width, attributes.height},
                                         search == TextSearch::Documents, max_chars, secret_field_,
                                         now + timeout_, now + 2 * timeout_);
  }

 private:
  std::chrono::milliseconds timeout_;
  SecretField secret_field_;
};

class AtspiWindowTexts final : public WindowTexts {
 public:
  std::unique_ptr<WindowTextReader> reader(std::chrono::milliseconds timeout, SecretField secret_field) override {
    if (!x11::thread_display()) return nullptr;
    return std::make_unique<AtspiTextReader>(timeout, secret_field);
  }
};

}  // namespace

WindowTexts& system_window_texts() {
  static AtspiWindowTexts texts;
  return texts;
}

}  // namespace corvanth::os
