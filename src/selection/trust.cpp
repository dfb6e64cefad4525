/*
 * Turns a program's names into an AppKind, which the other two functions switch on to decide
 * whether PRIMARY may be read and whether Ctrl+C may be pressed. Nothing is kept between calls. A
 * new kind without its own case gets the answer for Other.
 */
#include "selection/trust.h"

#include <algorithm>
#include <array>
#include <string>

#include "selection/foreground.h"
#include "support/text.h"
#include "window_info/browser_kind.h"

namespace corvanth::selection {

namespace {

using namespace std::string_view_literals;

// Electron applications whose process is named after the application; a
// bare runtime is named "electron".
constexpr std::array kElectronNames = {"electron"sv, "code"sv,     "codium"sv,   "slack"sv,
                                       "discord"sv,  "signal-desktop"sv, "obsidian"sv, "element-desktop"sv,
                                       "teams"sv,    "teams-for-linux"sv, "notion-app"sv, "mattermost-desktop"sv};

// The name comes in lower case, but the class does not, hence its two spellings. "emacs-gtk"
// matches by prefix; "emacsclient" needs the class.
bool is_emacs(std::string_view name, std::string_view window_class) {
  return name == "emacs" || name.starts_with("emacs-") || window_class == "Emacs" || window_class == "emacs";
}

}  // namespace

AppKind app_kind(std::string_view app, std::string_view window_class, bool terminal) {
  const std::string name = to_lower(app);
  // The order settles overlaps: our own window stays Own even when flagged a terminal, and a
  // flagged Emacs is Terminal.
  if (is_own_program(name)) return AppKind::Own;
  if (terminal) return AppKind::Terminal;
  if (is_emacs(name, window_class)) return AppKind::Emacs;
  if (browser_kind(name) != BrowserKind::NotBrowser ||
      std::find(kElectronNames.begin(), kElectronNames.end(), name) != kElectronNames.end()) {
    return AppKind::Browser;
  }
  return AppKind::Other;
}

bool primary_trusted(AppKind kind, bool focus_not_password, bool shortcut) {
  switch (kind) {
    case AppKind::Own:
      return false;
    case AppKind::Terminal:
    case AppKind::Emacs:
      return true;
    case AppKind::Browser:
      return focus_not_password;
    case AppKind::Other:
      break;
  }
  // For Other, a gesture is enough; a shortcut needs the tree's word, so (Other, false, true)
  // gives false.
  return focus_not_password || !shortcut;
}

CopyKeys copy_keys(AppKind kind) {
  switch (kind) {
    case AppKind::Own:
    case AppKind::Terminal:
    case AppKind::Emacs:
      return CopyKeys::None;
    case AppKind::Browser:
    case AppKind::Other:
      break;
  }
  return CopyKeys::CtrlC;
}

}  // namespace corvanth::selection
