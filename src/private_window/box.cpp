/*
 * Two passes over one window list share the same under-the-box test: the first picks the browser
 * windows whose facts are still needed, the second gives the verdict. Probing belongs between
 * them, on the same list in the same order, because a job refers to its window by index.
 */
#include "private_window/box.h"

#include <algorithm>

namespace corvanth {

namespace {

// Visible, and either frameless or overlapping the box.
bool under_box(const WindowEntry& entry, const ScreenRect& box) {
  return entry.not_cloaked && (!entry.frame || overlaps(*entry.frame, box));
}

}  // namespace

std::vector<ProbeItem> box_probe_jobs(std::span<const WindowEntry> list, const ScreenRect& box,
                                      const ListedApps& listed) {
  std::vector<ProbeItem> items;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const WindowEntry& entry = list[i];
    if (!under_box(entry, box) || !entry.app_window) continue;
    // The second pass finds these private by name alone, so no probe could change the verdict.
    if (is_listed_app(entry.app, listed) || (!entry.class_name.empty() && is_listed_app(entry.class_name, listed))) {
      continue;
    }
    if (browser_kind(entry.app) == BrowserKind::NotBrowser) continue;
    if (has_private_title(entry.title)) continue;
    items.push_back({ProbeKind::Browser, i});
  }
  return items;
}

bool box_has_private_window(std::span<const WindowEntry> list, const ScreenRect& box, const ListedApps& listed) {
  return std::any_of(list.begin(), list.end(), [&](const WindowEntry& entry) {
    return under_box(entry, box) &&
           (is_listed_app(entry.app, listed) || (!entry.class_name.empty() && is_listed_app(entry.class_name, listed)) ||
            !window_is_ordinary(entry.app, entry.title, entry.probe));
  });
}

}  // namespace corvanth
