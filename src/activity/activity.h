#pragma once
// The activity feed of the settings window and the familiar names of programs.
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

class Dispatcher;
class Shell;

// Sends one "activity" line {shown, app, message} to the "settings" window.
void emit_activity(Shell& shell, bool shown, std::string_view program, std::string_view message);
// The payload emit_activity sends, as JSON text with its keys in order.
std::string activity_entry_json(bool shown, std::string_view program, std::string_view message);

// "winword" → "Word"; a name outside the table comes back unchanged.
std::string familiar_app_name(std::string_view program);
// The name a person reads wherever a window names a program: the familiar
// name, or, outside the table, the program's name with each word's first
// letter in capitals ("mousepad" → "Mousepad"), as the settings window's
// lists show it.
std::string shown_app_name(std::string_view program);
std::vector<std::string> app_names(const std::vector<std::string>& programs);

// Installs app_names.
void install_activity_commands(Dispatcher& dispatcher);

}  // namespace corvanth
