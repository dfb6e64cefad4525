// Which windows are terminal emulators' (X11 backend), by their program and
// both WM_CLASS values: the real pairs the terminals set.
#include <gtest/gtest.h>

#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {
namespace {

TEST(IsTerminalWindow, TheRealClassPairsOfTerminals) {
  const struct {
    const char* program;
    const char* instance;
    const char* window_class;
  } terminals[] = {
      {"xterm", "xterm", "XTerm"},
      {"mlterm", "xterm", "mlterm"},
      {"urxvt", "urxvt", "URxvt"},
      {"st", "st-256color", "st-256color"},
      {"kitty", "kitty", "kitty"},
      {"alacritty", "Alacritty", "Alacritty"},
      {"foot", "foot", "foot"},
      {"wezterm-gui", "org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
      {"konsole", "konsole", "konsole"},
      {"gnome-terminal-server", "gnome-terminal-server", "Gnome-terminal"},
      {"xfce4-terminal", "xfce4-terminal", "Xfce4-terminal"},
      {"tilix", "tilix", "Tilix"},
      {"Terminator", "terminator", "Terminator"},  // python: the class names it
      {"sakura", "sakura", "Sakura"},
      {"lxterminal", "lxterminal", "Lxterminal"},
      {"qterminal", "qterminal", "qterminal"},
      {"terminology", "main", "terminology"},
  };
  for (const auto& t : terminals) {
    EXPECT_TRUE(is_terminal_window(t.program, t.instance, t.window_class)) << t.program;
    // Any one of the three names is enough, whichever the others say.
    EXPECT_TRUE(is_terminal_window(t.program, "", "")) << t.program;
    EXPECT_TRUE(is_terminal_window("", "", t.window_class)) << t.window_class;
  }
  // mlterm by its instance alone, as a wrapper's process would leave it.
  EXPECT_TRUE(is_terminal_window("wrapper", "xterm", "Wrapper"));

  const struct {
    const char* program;
    const char* instance;
    const char* window_class;
  } others[] = {
      {"mousepad", "mousepad", "Mousepad"},
      {"emacs-gtk", "emacs", "Emacs"},
      {"evince", "main", "Evince"},  // terminology's instance is no terminal's name
      {"firefox-esr", "Navigator", "firefox-esr"},
      {"", "", ""},
      {"xterminal-notes", "sterm", "Terminals"},
  };
  for (const auto& o : others) EXPECT_FALSE(is_terminal_window(o.program, o.instance, o.window_class)) << o.program;
}

}  // namespace
}  // namespace corvanth::os::x11
