/*
 * Judges whether a finished selection may bring up the pill, and puts each judgement into words.
 * The checks run as a ladder of early returns, so the first match hides the ones after it, and the
 * text itself is looked at last. The program rule here also serves the shortcut read in
 * read_flow.cpp, which passes it a copy of the settings.
 */
#include "read/verdict.h"

#include "private_window/rules.h"
#include "selection/foreground.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth {

std::string_view verdict_text(SelectionVerdict verdict) {
  switch (verdict) {
    case SelectionVerdict::ShortcutOnly: return "You chose to open Corvanth only with the shortcut.";
    case SelectionVerdict::Paused: return "Corvanth is paused.";
    case SelectionVerdict::OwnWindow: return "That was Corvanth's own window.";
    case SelectionVerdict::NothingNew: return "Nothing new was selected.";
    case SelectionVerdict::FullScreen: return "Corvanth never appears over full-screen apps.";
    case SelectionVerdict::PasswordManager: return "Corvanth never appears in password managers.";
    case SelectionVerdict::TurnedOff: return "You turned Corvanth off in this app.";
    case SelectionVerdict::ExtensionHandles: return "the Corvanth extension handles selections here.";
    case SelectionVerdict::NoText: return "No text was selected.";
    case SelectionVerdict::TooShort: return "The selection is too short.";
    case SelectionVerdict::Show: return "Shown after your selection.";
  }
  // Reached only by a value outside the enumeration; the caller then gets an empty view.
  return {};
}

std::string off_list_name(std::string_view program) { return to_lower(trim_white_space(program)); }

std::optional<std::string> excluded_program(const Settings& settings, std::string_view program) {
  std::string name = off_list_name(program);
  // A name of white space alone trims to nothing and is never off, whatever the list holds.
  if (name.empty() || !settings.excluded_apps.contains(name)) return std::nullopt;
  return name;
}

namespace {

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  // next_scalar moves pos itself, so the increment counts scalars, not bytes: "é" is two bytes in
  // UTF-8 but one count.
  for (std::size_t pos = 0; pos < text.size(); ++count) next_scalar(text, pos);
  return count;
}

}  // namespace

SelectionVerdict pill_selection_verdict(std::string_view text, std::string_view program, bool quiet, bool gesture,
                                        bool extension, const Settings& settings, bool password_manager) {
  if (selection::is_own_program(program)) return SelectionVerdict::OwnWindow;
  const std::string lower = to_lower(program);
  if (!gesture) return SelectionVerdict::NothingNew;
  if (settings.mode == Mode::HotkeyOnly) return SelectionVerdict::ShortcutOnly;
  if (settings.paused) return SelectionVerdict::Paused;
  if (quiet) return SelectionVerdict::FullScreen;
  if (password_manager || is_password_manager(lower)) return SelectionVerdict::PasswordManager;
  if (excluded_program(settings, program)) return SelectionVerdict::TurnedOff;
  if (extension) return SelectionVerdict::ExtensionHandles;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return SelectionVerdict::NoText;
  // Inner spaces count, outer ones do not: with min_chars 3, " ab " is too short and "a b" passes.
  if (scalar_count(trimmed) < settings.min_chars) return SelectionVerdict::TooShort;
  return SelectionVerdict::Show;
}

}  // namespace corvanth
