/*
 * Answers questions about windows from two maps the test fills: one from window to focused
 * control, one from handle to control facts. The questions that carry a timeout pass through one
 * gate, which records the message and its timeout and then decides whether the control answers.
 * The other questions are answered straight from the maps and leave no record.
 */
#pragma once
// Edit controls for tests: each window's class, style, selection and text
// as the test sets them; a control may leave a message unanswered (as a
// program that does not answer in time), and every message is recorded.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/edit_controls.h"

namespace corvanth::os::fake {

struct FakeControl {
  std::string class_name = "Edit";
  std::uint32_t style = 0;
  std::uint32_t password_char = 0;
  EditSelection selection;
  std::u16string text;
  bool visible = true;
  std::uint64_t area = 100;
  std::vector<WindowHandle> children;
  // Messages left unanswered: "password_char", "selection", "text_length", "text".
  std::set<std::string> silent;
};

class FakeEditControls final : public EditControls {
 public:
  std::optional<WindowHandle> focused_control(WindowHandle window) override {
    auto it = focus.find(window);
    if (it == focus.end()) return std::nullopt;
    return it->second;
  }
  // Asking has() first matters here and below: operator[] on the map would insert a default
  // control and so make an unknown window a known one.
  std::string class_name(WindowHandle control) override { return has(control) ? controls[control].class_name : ""; }
  std::uint32_t style(WindowHandle control) override { return has(control) ? controls[control].style : 0; }
  std::optional<std::uint32_t> password_char(WindowHandle control, std::chrono::milliseconds timeout) override {
    if (!answers(control, "password_char", timeout)) return std::nullopt;
    return controls[control].password_char;
  }
  std::optional<EditSelection> selection(WindowHandle control, std::chrono::milliseconds timeout) override {
    if (!answers(control, "selection", timeout)) return std::nullopt;
    return controls[control].selection;
  }
  std::optional<std::size_t> text_length(WindowHandle control, std::chrono::milliseconds timeout) override {
    if (!answers(control, "text_length", timeout)) return std::nullopt;
    // Counted in UTF-16 units, so a character outside the basic plane counts as two.
    return controls[control].text.size();
  }
  std::optional<std::u16string> text(WindowHandle control, std::size_t max_units,
                                     std::chrono::milliseconds timeout) override {
    if (!answers(control, "text", timeout)) return std::nullopt;
    // Noted once the control has answered, so a silent one adds a message but no unit count.
    fetched.push_back(max_units);
    // Five units of text give three for a maximum of 3 and all five for a maximum of 10.
    return controls[control].text.substr(0, max_units);
  }
  std::vector<WindowHandle> descendants(WindowHandle window, std::size_t limit) override {
    std::vector<WindowHandle> out;
    collect(window, limit, out);
    return out;
  }
  bool visible(WindowHandle window) override { return has(window) && controls[window].visible; }
  std::uint64_t area(WindowHandle window) override { return has(window) ? controls[window].area : 0; }

  std::map<WindowHandle, WindowHandle> focus;  // window → its thread's focused control
  std::map<WindowHandle, FakeControl> controls;
  std::vector<std::string> messages;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::size_t> fetched;  // the unit counts asked of WM_GETTEXT

 private:
  bool has(WindowHandle window) const { return controls.count(window) != 0; }
  // Both lists grow together, so a message and its timeout share an index. An unknown control is
  // recorded too, then counts as not answering.
  bool answers(WindowHandle control, const std::string& message, std::chrono::milliseconds timeout) {
    messages.push_back(message);
    timeouts.push_back(timeout);
    return has(control) && controls[control].silent.count(message) == 0;
  }
  // Goes depth first, and the limit holds for the whole list. If window 1 has children 2 and 3,
  // and 2 has child 4, the order is 2, 4, 3, and a limit of 2 gives 2, 4. A child without an entry
  // of its own is still listed, but not followed further.
  void collect(WindowHandle window, std::size_t limit, std::vector<WindowHandle>& out) {
    if (!has(window)) return;
    for (const auto child : controls[window].children) {
      if (out.size() >= limit) return;
      out.push_back(child);
      collect(child, limit, out);
    }
  }
};

}  // namespace corvanth::os::fake
