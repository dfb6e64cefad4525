#pragma once
// Which windows Ask offers and in what order: the rules a window must pass,
// the probes that learn what the rules need (a browser window's facts, the
// foreground window's focused element), and the numbered items.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ask/session.h"
#include "os/window_list.h"
#include "private_window/rules.h"
#include "window_info/probing.h"

namespace corvanth {

// Titles are cut to this many characters (Unicode scalar values).
inline constexpr std::size_t kAskTitleChars = 300;

// True when the window may be offered: not ours, shown, an application
// window, not the taskbar or the desktop, with a title, with a readable
// program name that is not "corvanth", not turned off by the user and not a
// password manager's.
bool is_listable_window(const os::WindowEntry& entry, const ListedApps& excluded);

// The probes, by index into `entries`: the foreground window's first (its
// browser probe, then its password probe), then the other listable browser
// windows' browser probes in z-order. A browser window whose title already
// says it is private needs no probe: it is left out either way.
std::vector<ProbeItem> select_probe_windows(std::span<const os::WindowEntry> entries, const ListedApps& excluded,
                                            std::optional<os::WindowHandle> foreground);

// The items, the foreground window first and the others in z-order: every
// listable window whose focused element is not a password field and that is
// not a private browser window, numbered from "w1".
std::vector<AskItem> ask_items(std::span<const os::WindowEntry> entries, const ListedApps& excluded,
                               std::optional<os::WindowHandle> foreground);

// The title as an item shows it: trimmed, cut to kAskTitleChars characters.
std::string ask_title(std::string_view title);

// The window list, probed, as items.
std::vector<AskItem> list_ask_windows(os::WindowSystem& system, std::optional<os::WindowHandle> foreground,
                                      const ListedApps& excluded);

// The tick rule: the first item's id when the setting is on, there is a
// foreground window and it is the first item; else nothing.
std::vector<std::string> ticked_ids(const std::vector<AskItem>& items, std::optional<os::WindowHandle> foreground,
                                    bool front_ticked);

}  // namespace corvanth
