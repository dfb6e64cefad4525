#pragma once
// Answers that take longer than their callers may wait: whether the window a
// selection came from is private, which windows were open when a snip
// started, and whether any window under a snipped box is private. Each is
// worked out on a one-shot "corvanth-later" thread; the caller gets a shared
// cell at once and reads it later with a deadline. A check that is slow,
// broke off or never started reads as pending, which counts as private.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "support/deferred.h"
#include "os/window_list.h"
#include "private_window/rules.h"
#include "window_info/window_entry.h"

namespace corvanth {

// true: private.
using PrivateVerdict = std::shared_ptr<Deferred<bool>>;
using PendingWindowList = std::shared_ptr<Deferred<std::vector<WindowEntry>>>;

enum class VerdictAnswer : std::uint8_t { No = 0, Yes = 1, Pending = 2 };

// How long the snip's verdict waits for the window list.
inline constexpr std::chrono::milliseconds kWindowListWait{2000};

PrivateVerdict decided_verdict(bool is_private);

// A selection's verdict: a listed program is private and a program that is
// not a browser is not, both at once; a browser is checked on a later thread
// when `allow_check`, and is private at once otherwise.
PrivateVerdict start_private_verdict(std::shared_ptr<os::WindowSystem> system, std::string_view app,
                                     bool allow_check, os::WindowHandle window, const ListedApps& listed);

// Pending cells filled by a later thread.
PrivateVerdict later_private_window(std::shared_ptr<os::WindowSystem> system, os::WindowHandle window);
PendingWindowList later_window_list(std::shared_ptr<os::WindowSystem> system);
// No list cell at all gives a private verdict at once.
PrivateVerdict later_private_windows(std::shared_ptr<os::WindowSystem> system, PendingWindowList list,
                                     ScreenRect box, ListedApps listed);

// The later threads' jobs.
bool private_window_job(os::WindowSystem& system, os::WindowHandle window);
std::vector<WindowEntry> window_list_job(os::WindowSystem& system);
// Private when the list is not there within `wait` or failed.
bool private_windows_job(os::WindowSystem& system, PendingWindowList list, const ScreenRect& box,
                         const ListedApps& listed, std::chrono::milliseconds wait = kWindowListWait);

// No and Yes once decided; Pending when still pending at the deadline, and at
// once for a failed or missing cell.
VerdictAnswer wait_verdict(const PrivateVerdict& verdict, std::chrono::milliseconds limit);
// A copy of the list once ready; nothing when pending at the deadline, and at
// once for a failed or missing cell.
std::optional<std::vector<WindowEntry>> wait_window_list(const PendingWindowList& list,
                                                         std::chrono::milliseconds limit);

void finish_verdict(Finisher<bool> handle, bool is_private);
void finish_window_list(Finisher<std::vector<WindowEntry>> handle, std::vector<WindowEntry> list);

}  // namespace corvanth
