#pragma once
// What the core asks of the desktop shell: windows made by label, shown and
// hidden by label, placed and focused by label, and events sent to one
// window. The GTK shell implements it; unit tests use a recording fake.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/web_process_failure.h"

namespace corvanth {

struct WindowSpec {
  std::string label;
  std::string page;   // path in the page table, e.g. "index.html"
  std::string title;
  int width = 0;      // inner size, logical pixels
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool visible = false;
  bool centered = false;
  bool decorated = true;   // system frame and title bar
  bool shadow = false;     // system shadow when frameless
  bool transparent = false;
  bool resizable = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  bool focus_on_show = true;
  bool can_activate = true;  // false: never activated, not even by a click
  // The page may record from the microphone (audio only); every other
  // permission a page asks for, here and in every other window, is refused.
  bool microphone = false;
  // -1: the page stays for the whole run. Otherwise, once the window has
  // stayed hidden this many milliseconds its web view and page go, and the
  // next show makes them again (the window maps once the page has loaded).
  int drop_page_after_ms = -1;
  // Hidden, the window only leaves the screen: its page goes on running and
  // painting, so a later show_when_painted maps a frame its page has drawn
  // already, rather than whatever the screen held there, then a blank page.
  bool kept_painted = false;
  // Above 0 (a window kept painted): while off the screen its page is never
  // laid out shorter than this (logical pixels), however short the window,
  // which shows the page's top. A show that makes the window shorter to fit
  // the page's new content then maps the frame the page has drawn already,
  // rather than waiting for the page to be laid out and drawn again; the
  // page takes the window's size once it is on the screen.
  int page_height_floor = 0;
  // The window shows a picture (set_backdrop) stretched under its page,
  // whose ground is see-through: a large picture is drawn by the shell from
  // the bytes it holds, rather than handed to the page to decode.
  bool backdrop = false;
};

// A picture under a window's page: rows of 32-bit pixels, blue, green, red
// and one unused byte, the top row first. No pixels: none.
struct Backdrop {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class WindowEvent { CloseRequested, FocusGained };

class Shell {
 public:
  virtual ~Shell() = default;

  // Main thread only. Answers the creation error, or nothing on success.
  virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Main thread only. The window's events; a close request is always refused
  // (the program hides its windows, it never closes them) and handed here.
  virtual void on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) = 0;

  // Main thread only; a failed window operation is ignored.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Main thread only: shows the window without giving it the keyboard focus.
  virtual void show_inactive(std::string_view label) { show(label); }
  // Main thread only. A hidden window kept painted shows once its page says
  // it has drawn what it was last sent (painted), `wait` at the latest; a
  // focus asked meanwhile is given when it shows. Any other window, or one
  // already shown, shows at once.
  virtual void show_when_painted(std::string_view label, std::chrono::milliseconds wait) {
    (void)wait;
    show(label);
  }
  // Main thread only: the window's page has drawn what it was sent.
  virtual void painted(std::string_view label) { (void)label; }
  // Main thread only: the picture under the page of a window made with
  // `backdrop`; the shell holds the pixels until the next one.
  virtual void set_backdrop(std::string_view label, Backdrop picture) {
    (void)label;
    (void)picture;
  }

  // Any thread: the request is handed to the main loop. Asks the desktop to
  // bring the window to the front with the keyboard focus; false only when
  // the desktop refused at once (a window that never takes the focus is
  // left alone and counts as done).
  virtual bool focus(std::string_view label) = 0;
  // Any thread: the request is handed to the main loop; a failure is
  // ignored. Physical pixels: the window's top-left corner on the screen
  // (its frame's, where it has one), and its inner size.
  virtual void set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual void set_size(std::string_view label, std::int32_t width, std::int32_t height) = 0;
  // Any thread. The desktop's handle of the window (an X11 window id, an
  // HWND): what the platform services know it by. Nothing when the window
  // does not exist or has no such handle.
  virtual std::optional<std::uint64_t> native_handle(std::string_view label) const = 0;

  // Any thread: runs `job` on the main thread, at once when already there.
  // Window work asked for by other threads goes through here.
  virtual void run_on_main(std::function<void()> job) = 0;
  // Main thread only; a window that does not exist is not visible and has no size.
  virtual bool is_visible(std::string_view label) const = 0;
  // Physical pixels: the window's outer size.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_size(std::string_view label) const = 0;
  // Physical pixels: the top-left corner of the frame, and of the page area.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view label) const = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> inner_position(std::string_view label) const = 0;
  // Physical pixels per logical pixel.
  virtual std::optional<double> scale_factor(std::string_view label) const = 0;
  // Lets the desktop move the window with the pointer until the button is let go.
  virtual void begin_move_drag(std::string_view label) = 0;

  // Any thread. Sends an event with a JSON payload (text) to one window; a
  // failed send is dropped.
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

  // Any thread. Opens an address in the user's default handler; when the
  // desktop refuses, `failed` runs (on any thread) with its reason.
  virtual void open_url(std::string_view address, std::function<void(std::string reason)> failed) = 0;

  // Any thread. Ends the event loop; the process then exits with code 0.
  virtual void quit() = 0;

  // Set once, before the first window. Runs on the main thread each time the
  // web process behind a window's page ends, with the window's label (a
  // process shared by several windows fails once for each of them), and once
  // when it stops answering, with the label of the window that noticed. A
  // shell whose pages run in no process of their own never calls it.
  virtual void on_web_process_failed(std::function<void(std::string label, os::ProcessFailure failure)> handler) {
    (void)handler;
  }
  // Set once, before the first window. Runs on the main thread when the web
  // process behind the pages answers again after a failure of kind
  // render_process_unresponsive, with the label that failure named.
  virtual void on_web_process_recovered(std::function<void(std::string label)> handler) { (void)handler; }
};

}  // namespace corvanth
