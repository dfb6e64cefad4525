#pragma once
// Rules that tell a private browser window (InPrivate, incognito, private
// browsing) from an ordinary one, which browser family a program belongs to,
// and whether a program is a password manager. Pure functions: they answer
// at once from a window's title, its program name and the two facts a
// browser exposes about its window (WindowProbe).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "window_info/browser_kind.h"
#include "window_info/window_entry.h"

namespace corvanth {


// Lower-case program names in which the user turned the program off; such a
// program counts as private without asking its window.
using ListedApps = std::set<std::string>;

// Drops invisible format characters (zero-width, direction marks and
// embeddings, isolates, word joiner, byte order mark) and collapses every
// run of Unicode white space into one space, with none at either end.
std::string normalize_title(std::string_view text);

// True when the normalised, lower-cased title holds one of the private words.
bool has_private_title(std::string_view title);

// The pieces between " - ", " – " and " — ", untrimmed; never empty.
std::vector<std::string> title_segments(std::string_view text);

bool is_password_manager(std::string_view app);

// True when the lower-cased program name is, whole, an element of the set.
bool is_listed_app(std::string_view app, const ListedApps& listed);

// True when the window is not private. Anything that cannot be seen about a
// browser window (no probe answer) counts as private.
bool window_is_ordinary(std::string_view app, std::string_view title, const WindowProbe& probe);

}  // namespace corvanth
