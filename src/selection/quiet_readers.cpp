#include "selection/quiet_readers.h"

#include "private_window/probe.h"
#include "private_window/rules.h"
#include "window_info/browser_kind.h"
#include "selection/accessible_read.h"
#include "selection/edit_control.h"
#include "support/text.h"

namespace corvanth::selection {

namespace {

// The first `max` scalar values, bad bytes as U+FFFD.
std::string first_scalars(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && n < max; ++n) append_utf8(out, next_scalar(text, pos));
  return out;
}

}  // namespace

ReadAnswer QuietReaders::uia_selected_text() { return selection::uia_selected_text(tree_, clock_); }

ReadAnswer QuietReaders::uia_selected_text_retry(const ReadAnswer& first) {
  return selection::uia_selected_text_retry(first, tree_, clock_);
}

bool QuietReaders::needs_uia_retry(std::string_view window_class) {
  return selection::needs_uia_retry(window_class) && tree_.may_answer_later();
}

std::string QuietReaders::normalize_newlines(std::string_view text) { return selection::normalize_newlines(text); }

ReadAnswer QuietReaders::edit_control_selection(os::WindowHandle window) {
  return selection::edit_control_selection(controls_, window);
}

// PRIMARY holds what the application chose to give: its line breaks stand,
// cut like an accessible range.
ReadAnswer QuietReaders::primary_selection(os::WindowHandle window, bool shortcut) {
  if (!primary_) return ReadAnswer::not_found();
  const auto cause = shortcut ? os::ReadCause::Shortcut : os::ReadCause::Gesture;
  auto text = primary_->fresh_text(window, cause, kMaxRangeChars * 4, std::chrono::steady_clock::now() + kAccessibilityCallTimeout);
  if (!text) return ReadAnswer::not_found();
  return ReadAnswer::found(first_scalars(*text, kMaxRangeChars), YesNo::Unknown);
}

bool QuietReaders::private_window(std::string_view app, os::WindowHandle window) {
  const BrowserKind kind = browser_kind(app);
  if (!windows_ || kind == BrowserKind::NotBrowser) return false;
  // A Chromium that started before the accessibility bus was on never joins
  // it, and its window then looks the same private or not (an incognito
  // window keeps the usual title and class): it counts as private, so its
  // text never goes through the clipboard, and at once, since asking its
  // frame would only cost the probe's wait.
  if (kind == BrowserKind::Chromium && !tree_.may_answer_later()) return true;
  return !check_window_private(*windows_, window);
}

bool QuietReaders::is_password_manager(const ForegroundWindow& window) {
  std::vector<ProgramNames> owners;
  owners.reserve(window.owners.size());
  for (const os::OwnerNames& owner : window.owners)
    owners.push_back({owner.app.empty() ? std::string_view(window.app) : std::string_view(owner.app),
                      owner.instance_name, owner.class_name, owner.title, owner.script});
  return is_password_manager_window(
      {window.app, window.instance_name, window.class_name, window.title, window.script}, owners);
}

}  // namespace corvanth::selection
