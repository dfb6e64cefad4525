#include "replace/paste.h"

#include <mutex>
#include <variant>

#include "replace/clipboard_forms.h"
#include "selection/clipboard_snapshot.h"

namespace corvanth {

using selection::CaptureProblem;
using selection::ClipboardSnapshot;

std::string_view outcome_word(PasteOutcome outcome) {
  switch (outcome) {
    case PasteOutcome::Pasted:
      return "pasted";
    case PasteOutcome::Copied:
      return "copied";
    case PasteOutcome::Failed:
      break;
  }
  return "failed";
}

bool can_paste_into(const std::optional<PasteTarget>& target) {
  return target && target->window != 0 && target->editable != YesNo::No;
}

namespace {

// Polls `ready` every kPastePoll until it holds or `limit` has passed; the
// test comes before the deadline, so it is always made at least once.
template <class Ready>
bool wait_for(os::Clock& clock, std::chrono::milliseconds limit, Ready ready) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (ready()) return true;
    if (clock.now() > deadline) return false;
    clock.sleep_for(kPastePoll);
  }
}

// The answer on the clipboard: text, HTML when given, the privacy markers.
// False when the clipboard did not open or a write failed; `opened` tells
// whether the user's clipboard was touched at all.
bool write_answer(const PasteServices& services, std::string_view text, std::optional<std::string_view> html,
                  bool& opened) {
  auto& clipboard = services.clipboard;
  opened = selection::open_clipboard(clipboard, services.clock);
  if (!opened) return false;
  clipboard.empty();
  bool written = selection::set_clipboard_bytes(clipboard, clipboard.text_format(),
                                                clipboard_text_bytes(clipboard.rules(), text));
  if (html) {
    const HtmlForm form = clipboard_html(clipboard.rules(), *html);
    const auto format = clipboard.register_format(form.name);
    written = (format && selection::set_clipboard_bytes(clipboard, *format, form.bytes)) && written;
  }
  selection::mark_clipboard_private(clipboard);
  clipboard.close();
  return written;
}

void put_back(const PasteServices& services, ClipboardSnapshot snapshot) {
  if (!selection::restore_clipboard(services.clipboard, services.clock, std::move(snapshot)) && services.report) {
    services.report("replace_restore", "the clipboard stayed busy after the paste");
  }
}

}  // namespace

PasteOutcome paste_text(const PasteServices& services, const PasteTarget& target, std::string_view text,
                        std::optional<std::string_view> html) {
  std::lock_guard lock(selection::CLIPBOARD_LOCK);
  // The user's clipboard is set aside first; when it cannot be, nothing is
  // written over it.
  auto saved = selection::snapshot_clipboard(services.clipboard, services.clock, false);
  if (std::holds_alternative<CaptureProblem>(saved)) return PasteOutcome::Failed;
  ClipboardSnapshot& snapshot = std::get<ClipboardSnapshot>(saved);

  bool opened = false;
  if (!write_answer(services, text, html, opened)) {
    // Half an answer is no use to the user: their own clipboard goes back.
    if (opened) put_back(services, std::move(snapshot));
    return PasteOutcome::Failed;
  }

  // From here on every "copied" keeps the answer on the clipboard on purpose.
  auto& windows = services.window_focus;
  const os::WindowHandle window = target.window;
  if (services.targets.dialog_in_front(window)) return PasteOutcome::Copied;
  const os::WindowState state = windows.state(window);
  if (!state.exists) return PasteOutcome::Copied;
  if (state.minimized) services.targets.restore(window);
  if (windows.foreground_window() != window && !windows.set_foreground(window)) {
    // The system lets the program that had the last input take the
    // foreground: a key of no meaning makes that this program.
    services.keyboard.send({{os::vk::Unassigned, false}, {os::vk::Unassigned, true}});
    windows.set_foreground(window);
  }
  if (!wait_for(services.clock, kForegroundWait, [&] { return windows.foreground_window() == window; })) {
    return PasteOutcome::Copied;
  }
  if (!selection::wait_modifiers_released(services.keyboard, services.clock)) return PasteOutcome::Copied;
  const os::WindowHandle focus = target.focus.value_or(0);
  const bool focused = wait_for(services.clock, kFocusWait, [&] {
    return windows.foreground_window() == window && (focus == 0 || services.targets.foreground_focus() == focus);
  });
  if (!focused) return PasteOutcome::Copied;

  selection::send_ctrl_key(services.keyboard, os::vk::V);
  // The user's clipboard goes back once the target has taken the answer, or
  // at the end of the wait: a slow target must not paste the old clipboard,
  // and a quick one need not keep the user's clipboard away for long.
  const std::uint32_t process = services.desktop.window_process(window);
  wait_for(services.clock, kPasteSettle, [&] { return services.clipboard.fetched_by(process); });
  put_back(services, std::move(snapshot));
  return PasteOutcome::Pasted;
}

}  // namespace corvanth
