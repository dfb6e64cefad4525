#pragma once
// Classic edit controls of other programs, read with window messages. Only
// Windows has them: elsewhere no window has a focused control and no window
// has descendants, so every read finds nothing.
//
// Any thread may ask. Every message waits at most `timeout` for the other
// program, and not at all for one the system considers hung; a message that
// fails or times out answers none. Nothing here changes a control.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/foreground.h"

namespace corvanth::os {

// The two ends of an edit control's selection, as the control reports them
// (the anchor may come after the caret).
struct EditSelection {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const EditSelection&) const = default;
};

// The window style bits the reads look at.
inline constexpr std::uint32_t kEditStylePassword = 0x20;   // ES_PASSWORD
inline constexpr std::uint32_t kEditStyleReadOnly = 0x800;  // ES_READONLY

class EditControls {
 public:
  virtual ~EditControls() = default;

  // The focused window of the thread that made `window`; none when there is
  // none or it cannot be read.
  virtual std::optional<WindowHandle> focused_control(WindowHandle window) = 0;
  // The window's class name; empty when it cannot be read.
  virtual std::string class_name(WindowHandle control) = 0;
  // The window's style bits (GWL_STYLE); 0 when they cannot be read.
  virtual std::uint32_t style(WindowHandle control) = 0;

  // EM_GETPASSWORDCHAR: 0 when the control shows its text.
  virtual std::optional<std::uint32_t> password_char(WindowHandle control, std::chrono::milliseconds timeout) = 0;
  // EM_GETSEL.
  virtual std::optional<EditSelection> selection(WindowHandle control, std::chrono::milliseconds timeout) = 0;
  // WM_GETTEXTLENGTH, in UTF-16 units.
  virtual std::optional<std::size_t> text_length(WindowHandle control, std::chrono::milliseconds timeout) = 0;
  // WM_GETTEXT of at most `max_units` UTF-16 units (the caller bounds it).
  virtual std::optional<std::u16string> text(WindowHandle control, std::size_t max_units,
                                             std::chrono::milliseconds timeout) = 0;

  // Every descendant window (children, then their children, in the order
  // the system reports them), at most `limit` of them.
  virtual std::vector<WindowHandle> descendants(WindowHandle window, std::size_t limit) = 0;
  virtual bool visible(WindowHandle window) = 0;
  // Width × height of the window's rectangle, a side that is not positive
  // counting as 0; 0 when the rectangle cannot be read.
  virtual std::uint64_t area(WindowHandle window) = 0;
};

// A desktop with no classic edit controls (X11): every read finds nothing.
class NoEditControls final : public EditControls {
 public:
  std::optional<WindowHandle> focused_control(WindowHandle) override { return std::nullopt; }
  std::string class_name(WindowHandle) override { return {}; }
  std::uint32_t style(WindowHandle) override { return 0; }
  std::optional<std::uint32_t> password_char(WindowHandle, std::chrono::milliseconds) override { return std::nullopt; }
  std::optional<EditSelection> selection(WindowHandle, std::chrono::milliseconds) override { return std::nullopt; }
  std::optional<std::size_t> text_length(WindowHandle, std::chrono::milliseconds) override { return std::nullopt; }
  std::optional<std::u16string> text(WindowHandle, std::size_t, std::chrono::milliseconds) override {
    return std::nullopt;
  }
  std::vector<WindowHandle> descendants(WindowHandle, std::size_t) override { return {}; }
  bool visible(WindowHandle) override { return false; }
  std::uint64_t area(WindowHandle) override { return 0; }
};

// Window messages to other programs' controls (the Windows backend).
EditControls& system_edit_controls();

}  // namespace corvanth::os
