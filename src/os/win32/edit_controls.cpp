// Other programs' classic edit controls, read with window messages. Every
// message goes through SendMessageTimeoutW with SMTO_ABORTIFHUNG, so a hung
// program answers at once (as a failure) and a slow one within the timeout.
#include <windows.h>

#include <vector>

#include "os/edit_controls.h"
#include "os/win32/window_facts.h"

namespace corvanth::os {

namespace {

// The size GUITHREADINFO has on 64-bit Windows.
constexpr DWORD kGuiThreadInfoSize = 72;

HWND hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// Zero and negative timeouts become 1 ms, so a caller whose time has run out still makes one very
// short attempt.
UINT timeout_ms(std::chrono::milliseconds timeout) {
  return timeout.count() <= 0 ? 1u : static_cast<UINT>(timeout.count());
}

// One message; none when it failed or timed out.
std::optional<DWORD_PTR> send(WindowHandle control, UINT message, WPARAM wparam, LPARAM lparam,
                              std::chrono::milliseconds timeout) {
  DWORD_PTR result = 0;
  // The return value tells whether the message was answered and `result` holds the answer, so an
  // answer of 0 stays distinct from no answer.
  if (!SendMessageTimeoutW(hwnd(control), message, wparam, lparam, SMTO_ABORTIFHUNG, timeout_ms(timeout), &result)) {
    return std::nullopt;
  }
  return result;
}

// What descendants() hands to collect() through the callback's single LPARAM. `out` points at a
// local of descendants(), which is valid because EnumChildWindows returns only after the last
// callback.
struct Collected {
  std::vector<WindowHandle>* out;
  std::size_t limit;
};

BOOL CALLBACK collect(HWND child, LPARAM param) {
  auto* collected = reinterpret_cast<Collected*>(param);
  // Tested before adding, so the list never exceeds the limit and a limit of 0 collects nothing.
  // FALSE ends the enumeration.
  if (collected->out->size() >= collected->limit) return FALSE;
  collected->out->push_back(reinterpret_cast<WindowHandle>(child));
  return TRUE;
}

class Win32EditControls final : public EditControls {
 public:
  // Asks the thread that owns the window, not the window itself, so the control found may belong
  // to another window of the same thread.
  std::optional<WindowHandle> focused_control(WindowHandle window) override {
    const DWORD thread = GetWindowThreadProcessId(hwnd(window), nullptr);
    if (thread == 0) return std::nullopt;
    GUITHREADINFO info{};
    info.cbSize = kGuiThreadInfoSize;
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndFocus) return std::nullopt;
    return reinterpret_cast<WindowHandle>(info.hwndFocus);
  }

  std::string class_name(WindowHandle control) override { return win32::window_class_name(hwnd(control)); }

  std::uint32_t style(WindowHandle control) override {
    // GetWindowLongW answers 0 on failure, so a vanished control reads as one with no style bits.
    return static_cast<std::uint32_t>(GetWindowLongW(hwnd(control), GWL_STYLE));
  }

  // 0 means that the control masks nothing; an empty optional means that it didn't answer in time
  // or the message failed.
  std::optional<std::uint32_t> password_char(WindowHandle control, std::chrono::milliseconds timeout) override {
    const auto answer = send(control, EM_GETPASSWORDCHAR, 0, 0, timeout);
    if (!answer) return std::nullopt;
    return static_cast<std::uint32_t>(*answer);
  }

  std::optional<EditSelection> selection(WindowHandle control, std::chrono::milliseconds timeout) override {
    // The control writes the two positions into our memory: the system
    // marshals EM_GETSEL's pointers across processes.
    DWORD start = 0;
    DWORD end = 0;
    // Only success matters here. The message's own result packs both positions into 16 bits each,
    // which is too small for long texts, so the full values come through the pointers. Equal
    // positions mean a caret without a selection.
    if (!send(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end), timeout)) {
      return std::nullopt;
    }
    return EditSelection{start, end};
  }

  // Counted in UTF-16 units without the terminator. The system allows this number to be larger
  // than the real length, so take it as an upper bound for text().
  std::optional<std::size_t> text_length(WindowHandle control, std::chrono::milliseconds timeout) override {
    const auto answer = send(control, WM_GETTEXTLENGTH, 0, 0, timeout);
    if (!answer) return std::nullopt;
    return static_cast<std::size_t>(*answer);
  }

  std::optional<std::u16string> text(WindowHandle control, std::size_t max_units,
                                     std::chrono::milliseconds timeout) override {
    // WM_GETTEXT counts the terminator in the buffer size: for max_units 10 the buffer has 11
    // units and at most 10 of text arrive. Longer text is cut there.
    std::vector<wchar_t> buffer(max_units + 1, L'\0');
    const auto copied =
        send(control, WM_GETTEXT, static_cast<WPARAM>(buffer.size()), reinterpret_cast<LPARAM>(buffer.data()), timeout);
    if (!copied) return std::nullopt;
    // The count comes from another program's window, so it is capped to keep the copy inside the
    // buffer.
    const std::size_t n = std::min<std::size_t>(max_units, *copied);
    // wchar_t is 16 bits wide on Windows, so the units carry over unchanged.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
  }

  // EnumChildWindows also visits children of children, so the whole tree below the window is
  // listed, up to `limit`.
  std::vector<WindowHandle> descendants(WindowHandle window, std::size_t limit) override {
    std::vector<WindowHandle> out;
    Collected collected{&out, limit};
    EnumChildWindows(hwnd(window), collect, reinterpret_cast<LPARAM>(&collected));
    return out;
  }

  // True only if the window and all its parents have the visible style; a window covered by others
  // still counts.
  bool visible(WindowHandle window) override { return IsWindowVisible(hwnd(window)) != FALSE; }

  std::uint64_t area(WindowHandle window) override {
    RECT rect{};
    if (!GetWindowRect(hwnd(window), &rect)) return 0;
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return 0;
    // Widened before multiplying, since 70,000 by 70,000 is 4,900,000,000 and exceeds 32 bits.
    // Failed reads and empty rectangles have answered 0 above.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  }
};

}  // namespace

EditControls& system_edit_controls() {
  static Win32EditControls controls;
  return controls;
}

}  // namespace corvanth::os
