#pragma once
// The quiet ways of reading a selection, and the facts about browsers and
// password managers that decide whether the clipboard may be touched at all.
// read_selection asks them through this interface; their own modules fill
// it in. Until a module exists its answer is the honest "not found" (no
// text from that way, no browser page known, the extension not active).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/foreground.h"
#include "selection/foreground.h"
#include "support/yes_no.h"

namespace corvanth::selection {

// The outcome of one quiet read.
struct ReadAnswer {
  enum class Kind : std::uint8_t {
    Found,     // `text` (maybe empty) and `editable`
    NotFound,  // this way had nothing; others may be tried
    Stop,      // a password field: nothing else may be tried
  };
  Kind kind = Kind::NotFound;
  std::string text;
  YesNo editable = YesNo::Unknown;
  // The place read is known not to be a password field: always so for
  // Found; NotFound carries it when the accessibility tree said so of the
  // focused element.
  bool focus_not_password = false;
  // The tree said the focused element is a terminal's screen: whatever the
  // program's name, no copy key may be pressed there.
  bool terminal = false;
  // Found by the tree with offsets it had to put right or guess: a fresh
  // PRIMARY of the window's own that disagrees is the better word.
  bool unsure = false;

  static ReadAnswer found(std::string text, YesNo editable) {
    return {Kind::Found, std::move(text), editable, true, false};
  }
  static ReadAnswer not_found() { return {}; }
  static ReadAnswer stop() { return {Kind::Stop, {}, YesNo::Unknown, false}; }
  // NotFound from an element the tree said is not a password field.
  static ReadAnswer not_found_not_password() { return {Kind::NotFound, {}, YesNo::Unknown, true, false}; }
  bool operator==(const ReadAnswer&) const = default;
};

// What the browser extension's page check says.
struct PageVerdict {
  YesNo works = YesNo::Unknown;
  YesNo is_private = YesNo::Unknown;
};

enum class BrowserFamily : std::uint8_t { Chrome = 0, Edge = 1, Brave = 2 };

// Six flags: for Chrome, Edge and Brave in this order, whether the extension
// is active there and whether it is allowed in private windows.
struct ExtensionStatus {
  std::array<bool, 6> flags{};
  bool active(BrowserFamily b) const { return flags[2 * static_cast<int>(b)]; }
  bool private_allowed(BrowserFamily b) const { return flags[2 * static_cast<int>(b) + 1]; }
};

class SelectionReaders {
 public:
  virtual ~SelectionReaders() = default;
  virtual ReadAnswer uia_selected_text() = 0;
  virtual ReadAnswer uia_selected_text_retry(const ReadAnswer& first) = 0;
  virtual bool needs_uia_retry(std::string_view window_class) = 0;
  virtual std::string normalize_newlines(std::string_view text) = 0;
  virtual ReadAnswer edit_control_selection(os::WindowHandle window) = 0;
  virtual PageVerdict extension_handles_page(std::string_view app, os::WindowHandle window) = 0;
  virtual std::optional<BrowserFamily> browser_family(std::string_view app) = 0;
  virtual ExtensionStatus extension_status() = 0;
  // Whether the foreground window is a password manager's, by any of its
  // names (process, both WM_CLASS values, its title's last segment) or its
  // owners' (a manager's dialog that names nothing of its own).
  virtual bool is_password_manager(const ForegroundWindow& window) = 0;
  // X11's PRIMARY, when the foreground application set it freshly for this
  // read (a shortcut read, or a mouse gesture's); not found elsewhere.
  virtual ReadAnswer primary_selection(os::WindowHandle, bool /*shortcut*/) { return ReadAnswer::not_found(); }
  // Whether the window is a private browser window (or cannot be told from
  // one): what is read there must never reach the clipboard. No default:
  // a wrapper that forgot to pass it on would let a private window be
  // copied, so every reader says.
  virtual bool private_window(std::string_view app, os::WindowHandle window) = 0;
};

// The answers while those modules are not built: no way finds text, no
// program is known as a browser or a password manager, the extension is not
// active anywhere, and the page verdict is unknown.
class NoQuietReaders : public SelectionReaders {
 public:
  ReadAnswer uia_selected_text() override { return ReadAnswer::not_found(); }
  ReadAnswer uia_selected_text_retry(const ReadAnswer& first) override { return first; }
  bool needs_uia_retry(std::string_view) override { return false; }
  std::string normalize_newlines(std::string_view text) override { return std::string(text); }
  ReadAnswer edit_control_selection(os::WindowHandle) override { return ReadAnswer::not_found(); }
  PageVerdict extension_handles_page(std::string_view, os::WindowHandle) override { return {}; }
  std::optional<BrowserFamily> browser_family(std::string_view) override { return std::nullopt; }
  ExtensionStatus extension_status() override { return {}; }
  bool is_password_manager(const ForegroundWindow&) override { return false; }
  bool private_window(std::string_view, os::WindowHandle) override { return false; }  // no browser is known
};

}  // namespace corvanth::selection
