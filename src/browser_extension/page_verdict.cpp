/*
 * Judges the focused page by two answers: can the extension's button appear there, and is the
 * window private. extension_handles_page lets through the browsers where the extension is on;
 * probe_focused_page then climbs from the focused element, taking the address from a document and
 * the name from the root view. page_kind and private_by_root_name turn these into yes, no or
 * unknown, and a question without enough to go on stays unknown.
 */
#include "browser_extension/page_verdict.h"

#include <array>

#include "private_window/rules.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth::browser_extension {

namespace {

// Where the extension stores keep their pages, and the paths that hold
// them on a host that serves other pages too (none: the whole host).
struct StoreRule {
  std::string_view host;
  std::string_view path;
};
constexpr std::array<StoreRule, 3> kStores = {{
    {"chromewebstore.google.com", ""},
    {"chrome.google.com", "/webstore"},
    {"microsoftedge.microsoft.com", "/addons"},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<BrowserFamily> browser_family(std::string_view program) {
  const std::string name = to_lower(program);
  if (name == "chrome") return BrowserFamily::Chrome;
  if (name == "msedge") return BrowserFamily::Edge;
  if (name == "brave") return BrowserFamily::Brave;
#ifndef _WIN32
  if (name == "chromium") return BrowserFamily::Chrome;
#endif
  return std::nullopt;
}

YesNo page_kind(std::string_view address) {
  const std::string text = ascii_lower(trim_white_space(address));
  const std::size_t colon = text.find(':');
  // Text without a scheme, such as "example.com/a", gives nothing to judge by.
  if (colon == std::string::npos || colon == 0) return YesNo::Unknown;
  const std::string_view scheme = std::string_view(text).substr(0, colon);
  for (char c : scheme)
    if (!scheme_char(c)) return YesNo::Unknown;
  const std::string_view rest = std::string_view(text).substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (rest.substr(0, 2) != "//") return YesNo::Yes;
    const std::string_view after_slashes = rest.substr(2);
    const std::size_t end = std::min(after_slashes.find_first_of("/?#"), after_slashes.size());
    std::string_view host = after_slashes.substr(0, end);
    const std::string_view beyond = after_slashes.substr(end);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    host = host.substr(0, std::min(host.find(':'), host.size()));
    for (const StoreRule& store : kStores) {
      // On chrome.google.com "/webstore/detail" gives No and "/maps" does not; an empty store path
      // matches whatever follows the host.
      if (host == store.host && beyond.substr(0, store.path.size()) == store.path) return YesNo::No;
    }
    return YesNo::Yes;
  }
  if (scheme == "blob" || scheme == "data" || scheme == "about") return YesNo::Yes;
  return YesNo::No;
}

YesNo private_by_root_name(std::string_view title, const std::optional<std::string>& root_name) {
  if (has_private_title(title)) return YesNo::Yes;
  if (!root_name) return YesNo::Unknown;
  const std::string root = normalize_title(*root_name);
  if (root.empty()) return YesNo::Unknown;
  const std::string plain = normalize_title(title);
  if (root.compare(0, plain.size(), plain) == 0) {
    // Title "News" and root "News (Private)" leave "(Private)", which counts whatever word stands
    // inside, so no list of translations is needed here. Three characters are the least, so "()"
    // does not count.
    const std::string_view marker = trim_white_space(std::string_view(root).substr(plain.size()));
    if (marker.size() >= 3 && marker.front() == '(' && marker.back() == ')') return YesNo::Yes;
  }
  return has_private_title(root) ? YesNo::Yes : YesNo::No;
}

PageVerdict probe_focused_page(os::AccessibilityTree& tree, std::string_view title, bool want_private,
                               os::Deadline deadline) {
  os::FocusedPage focused = tree.focused_page_element(deadline);
  if (!focused.available) return {};
  YesNo page = YesNo::Unknown;
  std::optional<std::string> root_name;
  std::unique_ptr<os::PageElement> element = std::move(focused.element);
  for (std::size_t examined = 0; element && examined < kMaxPageWalk; ++examined) {
    // The document nearest the focus decides. One with a blank address, or with one that page_kind
    // cannot judge, leaves the question to a document further up.
    if (page == YesNo::Unknown && element->is_document()) {
      const auto address = element->address(deadline);
      if (address && !trim_white_space(*address).empty()) page = page_kind(*address);
    }
    if (want_private && !root_name && element->is_root_view()) root_name = element->name(deadline);
    // Stops as soon as everything asked for is known.
    if (page != YesNo::Unknown && (!want_private || root_name)) break;
    // At the 80th element (examined is 79) a parent would go unread, so it is not fetched.
    if (examined + 1 >= kMaxPageWalk) break;
    element = element->parent(deadline);
  }
  const YesNo is_private = want_private ? private_by_root_name(title, root_name) : YesNo::Unknown;
  return {page, is_private};
}

PageVerdict extension_handles_page(const ExtensionStatus& status, std::string_view program,
                                   const std::function<std::string()>& title, os::AccessibilityTree& tree,
                                   os::Deadline deadline) {
  const auto browser = browser_family(program);
  if (!browser || !status.active(*browser)) return {};
  // Where private windows are allowed, privacy is not asked about: title is not called and that
  // answer stays Unknown.
  const bool want_private = !status.private_allowed(*browser);
  return probe_focused_page(tree, want_private ? title() : std::string(), want_private, deadline);
}

}  // namespace corvanth::browser_extension
