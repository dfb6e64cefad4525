#include "selection/quiet_readers.h"

#include "private_window/rules.h"
#include "selection/accessible_read.h"
#include "selection/edit_control.h"

namespace corvanth::selection {

ReadAnswer QuietReaders::uia_selected_text() { return selection::uia_selected_text(tree_, clock_); }

ReadAnswer QuietReaders::uia_selected_text_retry(const ReadAnswer& first) {
  return selection::uia_selected_text_retry(first, tree_, clock_);
}

bool QuietReaders::needs_uia_retry(std::string_view window_class) { return selection::needs_uia_retry(window_class); }

std::string QuietReaders::normalize_newlines(std::string_view text) { return selection::normalize_newlines(text); }

ReadAnswer QuietReaders::edit_control_selection(os::WindowHandle window) {
  return selection::edit_control_selection(controls_, window);
}

bool QuietReaders::is_password_manager(std::string_view app) { return corvanth::is_password_manager(app); }

}  // namespace corvanth::selection
