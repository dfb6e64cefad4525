#include "ask/listing.h"

#include <algorithm>
#include <array>
#include <exception>

#include "activity/activity.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth {

namespace {

// The taskbars and the desktop's own windows.
constexpr std::array<std::string_view, 4> kShellClasses = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman",
                                                           "WorkerW"};

bool is_foreground(const os::WindowEntry& entry, std::optional<os::WindowHandle> foreground) {
  return foreground && entry.window == *foreground;
}

bool private_by_title(const os::WindowEntry& entry) {
  return browser_kind(entry.app) != BrowserKind::NotBrowser && has_private_title(entry.title);
}

// A password manager's dialog that names nothing of its own: one of its
// owners in the list, or another window of the X client that made it, is
// the manager's.
bool owned_by_password_manager(const os::WindowEntry& entry, std::span<const os::WindowEntry> entries) {
  if (entry.owners.empty() && entry.client == 0) return false;
  std::vector<ProgramNames> owners;
  for (const os::WindowEntry& other : entries) {
    if (other.window == entry.window) continue;
    const bool owner = std::find(entry.owners.begin(), entry.owners.end(), other.window) != entry.owners.end();
    if (owner || (entry.client != 0 && other.client == entry.client))
      owners.push_back({other.app, {}, other.class_name, other.title, other.script});
  }
  return !owners.empty() &&
         is_password_manager_window({entry.app, {}, entry.class_name, entry.title, entry.script}, owners);
}

}  // namespace

bool is_listable_window(const os::WindowEntry& entry, const ListedApps& excluded) {
  if (entry.own_process || !entry.not_cloaked || !entry.app_window) return false;
  if (std::find(kShellClasses.begin(), kShellClasses.end(), entry.class_name) != kShellClasses.end()) return false;
  if (trim_white_space(entry.title).empty()) return false;
  const std::string program = to_lower(entry.app);
  if (program.empty() || program == "corvanth") return false;
  if (excluded.contains(program)) return false;
  return !is_password_manager_window({entry.app, {}, entry.class_name, entry.title, entry.script});
}

std::vector<ProbeItem> select_probe_windows(std::span<const os::WindowEntry> entries, const ListedApps& excluded,
                                            std::optional<os::WindowHandle> foreground) {
  std::vector<ProbeItem> front;
  std::vector<ProbeItem> others;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const os::WindowEntry& entry = entries[i];
    if (!is_listable_window(entry, excluded) || owned_by_password_manager(entry, entries)) continue;
    const bool browser = browser_kind(entry.app) != BrowserKind::NotBrowser;
    const bool front_window = is_foreground(entry, foreground);
    std::vector<ProbeItem>& jobs = front_window ? front : others;
    if (browser && !private_by_title(entry)) jobs.push_back({ProbeKind::Browser, i});
    if (front_window && !private_by_title(entry)) jobs.push_back({ProbeKind::Password, i});
  }
  front.insert(front.end(), others.begin(), others.end());
  return front;
}

std::string ask_title(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kAskTitleChars && pos < trimmed.size(); ++count) next_scalar(trimmed, pos);
  return std::string(trimmed.substr(0, pos));
}

std::vector<AskItem> ask_items(std::span<const os::WindowEntry> entries, const ListedApps& excluded,
                               std::optional<os::WindowHandle> foreground) {
  std::vector<const os::WindowEntry*> order;
  order.reserve(entries.size());
  for (const os::WindowEntry& entry : entries) order.push_back(&entry);
  std::stable_partition(order.begin(), order.end(),
                        [&](const os::WindowEntry* entry) { return is_foreground(*entry, foreground); });

  std::vector<AskItem> items;
  for (const os::WindowEntry* entry : order) {
    if (!is_listable_window(*entry, excluded) || entry->focus_is_password || owned_by_password_manager(*entry, entries))
      continue;
    if (!window_is_ordinary(entry->app, entry->title, entry->probe)) continue;
    items.push_back({"w" + std::to_string(items.size() + 1), shown_app_name(entry->app), ask_title(entry->title),
                     entry->window});
  }
  return items;
}

std::vector<AskItem> list_ask_windows(os::WindowSystem& system, std::optional<os::WindowHandle> foreground,
                                      const ListedApps& excluded) {
  std::vector<os::WindowEntry> entries = system.top_level_windows();
  const std::vector<ProbeItem> probes = select_probe_windows(entries, excluded, foreground);
  try {
    probe_windows_parallel(system, entries, probes);
  } catch (const std::exception&) {
    // Unprobed browser windows count as private by themselves; a window
    // whose focused element went unasked counts as a password field.
    for (const ProbeItem& probe : probes)
      if (probe.kind == ProbeKind::Password) entries[probe.index].focus_is_password = true;
  }
  return ask_items(entries, excluded, foreground);
}

std::vector<std::string> ticked_ids(const std::vector<AskItem>& items, std::optional<os::WindowHandle> foreground,
                                    bool front_ticked) {
  if (!front_ticked || !foreground || items.empty() || items.front().window != *foreground) return {};
  return {items.front().id};
}

}  // namespace corvanth
