#pragma once
// Whether the browser extension can work on the page that has the focus,
// asked after a selecting gesture in Chrome, Edge or Brave when the
// extension is on there: is the page an address where its button can
// appear, and (when the extension may not run in private windows) is the
// window private. The read and the pill then leave such a page to the
// extension.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/accessibility.h"
#include "selection/readers.h"
#include "support/yes_no.h"

namespace corvanth::browser_extension {

using selection::BrowserFamily;
using selection::ExtensionStatus;
using selection::PageVerdict;

// The most elements a probe examines: the focused one and 79 above it.
inline constexpr std::size_t kMaxPageWalk = 80;

// chrome 0, msedge 1, brave 2 (by the full lower-cased name); on Linux also
// chromium, whose profiles the extension check reads as Chrome's.
std::optional<BrowserFamily> browser_family(std::string_view program);

// Yes: the extension can show its button at the address; No: it cannot (a
// browser's own pages, files, the extension stores); Unknown: no address.
YesNo page_kind(std::string_view address);

// Whether a window is private, by its title and its root view's name.
YesNo private_by_root_name(std::string_view title, const std::optional<std::string>& root_name);

// Walks up from the focused element; `title` is the window's.
PageVerdict probe_focused_page(os::AccessibilityTree& tree, std::string_view title, bool want_private,
                               os::Deadline deadline);

// Unknown for both unless the program is one of the three browsers and the
// extension is on there; then the probe, asking about privacy only when the
// extension may not run in that browser's private windows.
// `title` is asked only when privacy matters.
PageVerdict extension_handles_page(const ExtensionStatus& status, std::string_view program,
                                   const std::function<std::string()>& title, os::AccessibilityTree& tree,
                                   os::Deadline deadline);

}  // namespace corvanth::browser_extension
