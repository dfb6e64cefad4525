#pragma once
// Which quiet source a read may trust, and which keys it may press, in the
// foreground application.
//
// PRIMARY holds whatever the application chose to put there, and some put a
// password field's selection there (Chromium does). So PRIMARY is a quiet
// source only where that cannot happen:
//   - the accessibility tree said the focused element is not a password
//     field, or
//   - the application has no password fields to fill it from (a terminal,
//     Emacs).
// A browser or an Electron application whose tree did not answer is never
// read from PRIMARY, nor is any other such program by shortcut: the copy is
// their way, since a toolkit refuses to copy out of a password field. After
// a mouse selection (the owner took PRIMARY after the button press) another
// program's PRIMARY is read all the same: a drag there has no copy to fall
// back on, so without it the pill would never show in a program off the
// accessibility bus, and it is Chromium's toolkit that puts a password on
// PRIMARY (GTK and Swing put their bullets there, which a read takes for a
// password field; Qt and Firefox nothing).
//
// The copy key is pressed only where Ctrl+C means copy: never in a terminal
// (it interrupts the program running there), in Emacs (a prefix key: the
// user's next key would be eaten) or in Corvanth's own windows.
#include <cstdint>
#include <string_view>

namespace corvanth::selection {

enum class AppKind : std::uint8_t {
  Own,       // Corvanth's own windows
  Terminal,  // a terminal window
  Emacs,     // Ctrl+C is a prefix key; the region is on PRIMARY
  Browser,   // a web browser or an Electron application
  Other,
};

// The kind of the foreground application, from its program name (the
// process file's stem), its window class and whether it is a terminal.
AppKind app_kind(std::string_view app, std::string_view window_class, bool terminal);

// Whether a fresh PRIMARY may be read; `focus_not_password` is the tree's
// word that the focused element is not a password field, `shortcut` that
// the read shortcut asked (otherwise a mouse gesture did).
bool primary_trusted(AppKind kind, bool focus_not_password, bool shortcut);

enum class CopyKeys : std::uint8_t { None, CtrlC };

// What the copy fallback may press in an application of this kind.
CopyKeys copy_keys(AppKind kind);

}  // namespace corvanth::selection
