#pragma once
// Rules that tell a private browser window (InPrivate, incognito, private
// browsing) from an ordinary one, which browser family a program belongs to,
// whether a program is a password manager, and whether a field holds a
// secret. Pure functions: they answer at once from a window's title, its
// program's names, the two facts a browser exposes about its window
// (WindowProbe) and what the accessibility tree says of a field.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/accessibility.h"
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

// Whether one name of a program (its process, either WM_CLASS value, the
// stem of the script it runs or the name of that script's folder) is a
// password manager's: it holds one of the managers' distinctive words
// ("keepass", "bitwarden", "qtpass", …), or it is, whole, one of the
// managers' plain names ("secrets", "pass-ui", …). Letter case does not
// matter.
bool is_password_manager(std::string_view name);

// What a window tells of its program. X11 gives both WM_CLASS values
// (instance and class); Windows gives its window class as `window_class`.
struct ProgramNames {
  std::string_view app;  // the process's image stem, or for a runtime host the WM_CLASS
  std::string_view instance;
  std::string_view window_class;
  std::string_view title;
  // The path of the script an interpreter's process runs (tclsh, python…);
  // empty for any other process.
  std::string_view script;
};

// A window of a password manager: any of its names is one (above), or the
// first or the last segment of its title is, whole, a manager's name
// ("vault.kdbx - KeePassXC", "Password Gorilla - vault.psafe3"). A
// browser's title names its page, not itself: it is not looked at for a
// browser. The script's names count as the program's: a manager written in
// Tcl or Python is tclsh's or python3's process, and its dialogs may name
// nothing else ("/usr/share/password-gorilla/gorilla.tcl").
bool is_password_manager_window(const ProgramNames& names);

// A window of a password manager, or one such a window owns: the window
// itself, or any of its owners (the window it is transient for, its client
// leader, its window group, the other windows of the X client that made
// it). A password manager's entry dialog may name nothing of its own (a
// toolkit's generic class, a title about editing a login).
bool is_password_manager_window(const ProgramNames& names, std::span<const ProgramNames> owners);

// Whether a text field's accessible name (its label) says it holds a
// secret: a password, passphrase, passcode, PIN or secret, in English and
// the common languages. A password field that shows its text keeps its
// label, so this tells it where the password-text role is gone.
bool names_a_secret(std::string_view accessible_name);

// Whether a text field holds a secret by what the tree says of it beyond
// its role: its name or any label joined to it names a secret, or an
// attribute gives its input purpose or type as a password or PIN. GTK 3
// leaves a revealed password entry nameless, with its label joined by
// relation; Qt names it after its buddy label.
bool field_holds_secret(const os::FieldFacts& field);

// Whether a text is a hidden field's mask: one bullet-like character
// (U+2022, U+25CF, U+2219, U+26AB, U+25AA, '*', U+2217, U+2731, U+FF0A),
// repeated, and nothing else once white space is trimmed. A password
// field's selection reaches PRIMARY that way in toolkits that hide it (GTK,
// Swing): found there where the accessibility tree did not speak, it is
// nothing read. Any other way, the text found is the text read.
bool is_password_mask(std::string_view text);

// True when the lower-cased program name is, whole, an element of the set.
bool is_listed_app(std::string_view app, const ListedApps& listed);

// True when the window is not private. Anything that cannot be seen about a
// browser window (no probe answer) counts as private. The probe is compared
// with this very title: one read before the probe may be a page's older one.
bool window_is_ordinary(std::string_view app, std::string_view title, const WindowProbe& probe);
// The same for a program of this browser family.
bool window_is_ordinary(BrowserKind kind, std::string_view title, const WindowProbe& probe);

}  // namespace corvanth
