#pragma once
// Whether a snipped box may show a private window: which windows under the
// box need their browser facts, and the verdict over the whole list once
// they have them. The list is in z-order, topmost first.
#include <span>
#include <vector>

#include "private_window/rules.h"
#include "window_info/probing.h"
#include "window_info/window_entry.h"

namespace corvanth {

// Browser probes for the visible application windows under the box (a window
// without a frame counts as under it) whose program is not listed, not a
// browser, or already private by its title are left out.
std::vector<ProbeItem> box_probe_jobs(std::span<const WindowEntry> list, const ScreenRect& box,
                                      const ListedApps& listed);

// True when any visible window under the box is listed or not ordinary. A
// browser window that was never probed has no facts and so counts as private.
bool box_has_private_window(std::span<const WindowEntry> list, const ScreenRect& box, const ListedApps& listed);

}  // namespace corvanth
