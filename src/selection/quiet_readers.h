#pragma once
// The quiet ways of read_selection on a real desktop: the accessibility read
// and the edit-control read over the platform services, and the
// password-manager rule. The extension's page check is not built yet: no
// program counts as a browser whose page the extension handles.
#include "os/accessibility.h"
#include "os/clock.h"
#include "os/edit_controls.h"
#include <memory>

#include "os/primary_selection.h"
#include "os/window_list.h"
#include "selection/readers.h"

namespace corvanth::selection {

class QuietReaders final : public SelectionReaders {
 public:
  QuietReaders(os::AccessibilityTree& tree, os::EditControls& controls, os::Clock& clock,
               os::PrimarySelection* primary = nullptr, std::shared_ptr<os::WindowSystem> windows = nullptr)
      : tree_(tree), controls_(controls), clock_(clock), primary_(primary), windows_(std::move(windows)) {}

  ReadAnswer uia_selected_text() override;
  ReadAnswer uia_selected_text_retry(const ReadAnswer& first) override;
  bool needs_uia_retry(std::string_view window_class) override;
  std::string normalize_newlines(std::string_view text) override;
  ReadAnswer edit_control_selection(os::WindowHandle window) override;
  PageVerdict extension_handles_page(std::string_view, os::WindowHandle) override { return {}; }
  std::optional<BrowserFamily> browser_family(std::string_view) override { return std::nullopt; }
  ExtensionStatus extension_status() override { return {}; }
  bool is_password_manager(const ForegroundWindow& window) override;
  ReadAnswer primary_selection(os::WindowHandle window, bool shortcut) override;
  // A browser window that is private or cannot be told from one; never
  // private without the window list. Asked after uia_selected_text on the
  // same thread: a Chromium whose application is not on the accessibility
  // bus is judged by its title alone.
  bool private_window(std::string_view app, os::WindowHandle window) override;

  // The services these readers use, to tell one desktop's readers from
  // another's.
  bool reads(const os::AccessibilityTree& tree, const os::EditControls& controls, const os::Clock& clock,
             const std::shared_ptr<os::WindowSystem>& windows) const {
    return &tree == &tree_ && &controls == &controls_ && &clock == &clock_ && windows == windows_;
  }

 private:
  os::AccessibilityTree& tree_;
  os::EditControls& controls_;
  os::Clock& clock_;
  os::PrimarySelection* primary_;
  std::shared_ptr<os::WindowSystem> windows_;
};

}  // namespace corvanth::selection
