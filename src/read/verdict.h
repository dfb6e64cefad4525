#pragma once
// Whether the pill may appear after a finished mouse selection, and the
// program rule a read by shortcut checks first. Pure: no lock, no effect.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace corvanth {

enum class SelectionVerdict : std::uint8_t {
  ShortcutOnly = 0,
  Paused = 1,
  OwnWindow = 2,
  NothingNew = 3,
  FullScreen = 4,
  PasswordManager = 5,
  TurnedOff = 6,
  ExtensionHandles = 7,
  NoText = 8,
  TooShort = 9,
  Show = 10,
};

// The activity line of each verdict (OwnWindow and NothingNew are never logged).
std::string_view verdict_text(SelectionVerdict verdict);

// The first rule that holds, in the order own window, no gesture, shortcut
// only, paused, full screen, password manager, turned off, extension, no
// text, too short; else Show. `extension`: the browser extension handles
// this page. `password_manager`: the read judged the window a password
// manager's by more than its program name (its WM_CLASS, its title).
SelectionVerdict pill_selection_verdict(std::string_view text, std::string_view program, bool quiet, bool gesture,
                                        bool extension, const Settings& settings, bool password_manager);

// The program name as the off list holds it: trimmed of white space and
// lower-cased. The pill's check and the read's check both go by it, so a
// program is off for both or for neither.
std::string off_list_name(std::string_view program);

// That name, when it is not empty and is in excludedApps.
std::optional<std::string> excluded_program(const Settings& settings, std::string_view program);

}  // namespace corvanth
