/*
 * Holds the fixed list of commands: the arguments a page passes to each, what the shell adds, and
 * where each runs. build_table writes the rows with small helpers, command_table builds them once
 * and hands out the same vector from then on, and find_command looks a name up in it. The
 * dispatcher turns the pointer it gets from find_command into a row number for its own parallel
 * vectors, so that pointer must lead into this one vector and not to a copy of a row.
 */
#include "dispatch/command_table.h"


namespace corvanth {

namespace {

using K = ArgKind;
constexpr Runs M = Runs::Main;
constexpr Runs T = Runs::Task;

// Copies the arguments in the order written and counts them, so change_shortcut ends with an
// arg_count of 3. The array in CommandSpec has room for five, which snip_done fills, so a row with
// a sixth argument first needs a larger array there.
CommandSpec cmd(std::string_view name, unsigned shell, Runs runs, std::initializer_list<ArgSpec> args = {}) {
  CommandSpec spec;
  spec.name = name;
  spec.shell_args = shell;
  spec.runs = runs;
  for (const ArgSpec& a : args) spec.args[spec.arg_count++] = a;
  return spec;
}

// Here and in opt the key and type are kept as views, so the texts must outlive the table, as
// string literals do.
ArgSpec arg(std::string_view key, K kind, std::string_view type = {}) { return {key, kind, false, type}; }
ArgSpec opt(std::string_view key, K kind, std::string_view type = {}) { return {key, kind, true, type}; }

// The second column is a set of ShellArg bits, with 0 for none: kWindow | kApp | kPlayer is 64 + 1
// + 8 = 73.
std::vector<CommandSpec> build_table() {
  return {
      cmd("sign_in", kApp, M),
      cmd("sign_out", kApp | kAuth, M),
      cmd("get_account", kAuth, M),
      cmd("api_access", kApp, T),
      cmd("plan_status", kApp, T),
      cmd("app_consents", kApp, T),
      cmd("voice_catalog", kApp, T),
      cmd("privacy_notice", kApp, T),
      cmd("history_choices", kApp, T),
      cmd("save_history_choices", kApp, T, {arg("body", K::Any)}),
      cmd("get_settings", kState, M),
      cmd("save_settings", kApp | kState, M, {arg("settings", K::Record, "struct Settings")}),
      cmd("open_setup", kApp, M),
      cmd("open_page", kApp, M, {arg("page", K::Text)}),
      cmd("open_settings", kApp, M),
      cmd("session_problem", kApp, M),
      cmd("app_names", 0, M, {arg("programs", K::TextArray)}),
      cmd("extension_note", kApp, M),
      cmd("replace_selection", kWindow | kApp | kPlayer, T, {arg("text", K::Text), opt("html", K::Text)}),
      cmd("shortcut_names", kApp, M),
      cmd("shortcut_list", kApp, M),
      cmd("pause_shortcuts", kApp, M),
      cmd("resume_shortcuts", kApp, M),
      cmd("change_shortcut", kApp, M,
          {arg("purpose", K::Variant, "enum Purpose"), opt("pressed", K::Record, "struct Pressed"),
           arg("anyway", K::Bool)}),
      cmd("shortcut_missed", kApp, M, {arg("pressed", K::Record, "struct Pressed")}),
      cmd("pill_clicked", kApp | kState, M),
      cmd("pill_menu", kApp | kState, M, {arg("open", K::Bool)}),
      cmd("pill_measured", kState, M, {arg("width", K::Number)}),
      cmd("pill_action", kApp | kState, M, {arg("action", K::Text)}),
      cmd("note_current", kNotes, M),
      cmd("note_fit", kApp, M, {arg("generation", K::Count64), arg("width", K::Number), arg("height", K::Number)}),
      cmd("note_choice", kApp, M, {arg("choice", K::Variant, "enum Choice"), arg("generation", K::Count64)}),
      cmd("player_fit", kWindow | kPlayer, M,
          {arg("width", K::Number), arg("height", K::Number), arg("bubble", K::Bool)}),
      cmd("player_drag", kWindow | kPlayer, M, {opt("press", K::Point)}),
      cmd("player_dropped", kWindow | kPlayer, M),
      cmd("player_closed", kWindow | kPlayer, M, {opt("pressedElsewhere", K::Bool)}),
      cmd("player_pinned", kPlayer, M, {arg("pinned", K::Bool)}),
      cmd("player_painted", kWindow, M, {opt("stages", K::Any), opt("selection", K::Count64)}),
      cmd("player_preferences", kPlayer, M),
      cmd("save_player_preferences", kApp | kPlayer, M, {arg("preferences", K::Any), opt("merge", K::Bool)}),
      cmd("selection_private", kApp | kPlayer, T, {arg("selection", K::Count64)}),
      cmd("ask_shown", kSession, M, {arg("generation", K::Count64)}),
      cmd("ask_peek", kApp, T, {arg("generation", K::Count64), arg("id", K::Text)}),
      cmd("ask_content", kApp, T, {arg("generation", K::Count64), arg("ids", K::TextArray)}),
      cmd("close_card", kApp, M),
      cmd("snip_current", kState, M),
      cmd("snip_ready", kState, M, {opt("generation", K::Count64)}),
      cmd("snip_done", kApp | kState, M,
          {arg("monitor", K::CountWord), arg("x", K::Number), arg("y", K::Number), arg("width", K::Number),
           arg("height", K::Number)}),
      cmd("snip_cancel", kApp, M),
      cmd("picture_read", kApp | kState, M, {arg("generation", K::Count64), arg("text", K::Text)}),
      cmd("picture_failed", kApp | kState, M,
          {arg("generation", K::Count64), arg("code", K::Text), arg("message", K::Text)}),
      cmd("update_status", kApp, M),
      cmd("check_for_updates", kApp, T),
      cmd("install_update", kApp, M),
      cmd("update_now", kApp, M),
      cmd("report_error", kWindow, M, {arg("report", K::Record, "struct FromPage")}),
      cmd("take_error_reports", kWindow, M),
  };
}

}  // namespace

// The static is built at the first call, once even if several threads meet there, and is const
// afterwards. The rows therefore keep their addresses, which find_command and the dispatcher's row
// numbers rely on.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // The row is bound by reference because its address is returned; a copy would be gone after the
  // loop. The first match wins, so a name listed twice would hide its later row.
  for (const CommandSpec& spec : command_table())
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  // Callers must test for null: the dispatcher's set_body throws on it, while invoke_handler
  // answers false.
  return nullptr;
}

}  // namespace corvanth
