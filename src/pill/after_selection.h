#pragma once
// What a finished mouse selection leads to: the pill beside it, or one
// activity line saying why not (pill_selection_verdict decides).
//
// Threads: runs on the consumer of the watcher's events, one selection at a
// time. The settings lock and the paused-said lock are taken one after the
// other, never together.
#include <functional>
#include <optional>
#include <string_view>

#include "pill/pill.h"
#include "private_window/rules.h"
#include "selection/readers.h"
#include "selection/selection.h"

namespace corvanth {

struct AfterSelection {
  Pill pill;
  // start_extension_check after a selection; empty while there is no check.
  std::function<void()> extension_check;
  // The browser family of a program, none for any other program.
  std::function<std::optional<selection::BrowserFamily>(std::string_view program)> browser_family;
  std::function<selection::ExtensionStatus()> extension_status;
  // start_private_verdict for the selection's program and window, the background check allowed.
  std::function<PrivateVerdict(std::string_view program, os::WindowHandle window, const ListedApps& listed)>
      private_verdict;
};

// Whether the browser extension handles the selection's page: the extension
// is active in that browser, the page is not known to be out of its reach,
// and the window is not known to be private unless the extension is allowed
// there. False for every program that is no browser.
bool extension_handles(std::optional<selection::BrowserFamily> browser, const selection::ExtensionStatus& status,
                       YesNo page_works, YesNo page_private);

void show_pill_after_selection(const AfterSelection& after, selection::Selection selection);

}  // namespace corvanth
