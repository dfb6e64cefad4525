/*
 * Forwards the selection reads, the password manager test and the private window test unchanged to
 * a wrapped set of readers, and answers the browser questions itself. The status comes from the
 * shared check, and the page verdict combines that same status with the window's title and the
 * accessibility tree. The verdict's deadline is fixed when the call begins, so time spent on the
 * status counts against it.
 */
#pragma once
// The selection readers with the browser extension's facts: another set of
// readers for every quiet read, and for the browser questions the status the
// check keeps and the page verdict over the accessibility tree.
#include <memory>

#include "browser_extension/check.h"
#include "os/accessibility.h"
#include "os/window_list.h"
#include "selection/readers.h"

namespace corvanth::browser_extension {

class ExtensionReaders final : public selection::SelectionReaders {
 public:
  // The check must not be null, since it is dereferenced without a test. The window system may be
  // null: the page verdict then works with an empty title.
  ExtensionReaders(selection::SelectionReaders& inner, std::shared_ptr<ExtensionCheck> check,
                   os::AccessibilityTree& tree, std::shared_ptr<os::WindowSystem> windows)
      : inner_(inner), check_(std::move(check)), tree_(tree), windows_(std::move(windows)) {}

  selection::ReadAnswer uia_selected_text() override { return inner_.uia_selected_text(); }
  selection::ReadAnswer uia_selected_text_retry(const selection::ReadAnswer& first) override {
    return inner_.uia_selected_text_retry(first);
  }
  bool needs_uia_retry(std::string_view window_class) override { return inner_.needs_uia_retry(window_class); }
  std::string normalize_newlines(std::string_view text) override { return inner_.normalize_newlines(text); }
  selection::ReadAnswer edit_control_selection(os::WindowHandle window) override {
    return inner_.edit_control_selection(window);
  }
  bool is_password_manager(const selection::ForegroundWindow& window) override {
    return inner_.is_password_manager(window);
  }
  selection::ReadAnswer primary_selection(os::WindowHandle window, bool shortcut) override {
    return inner_.primary_selection(window, shortcut);
  }
  bool private_window(std::string_view app, os::WindowHandle window) override {
    return inner_.private_window(app, window);
  }

  selection::PageVerdict extension_handles_page(std::string_view app, os::WindowHandle window) override;
  std::optional<selection::BrowserFamily> browser_family(std::string_view app) override;
  selection::ExtensionStatus extension_status() override { return current_status(*check_); }

 private:
  // This and the tree are plain references, so both must outlive this object; the check and the
  // window system are kept alive by shared ownership.
  selection::SelectionReaders& inner_;
  std::shared_ptr<ExtensionCheck> check_;
  os::AccessibilityTree& tree_;
  std::shared_ptr<os::WindowSystem> windows_;
};

}  // namespace corvanth::browser_extension
