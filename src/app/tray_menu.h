#pragma once
#include <string_view>

namespace corvanth {

class App;

// Carries out one tray menu item by its id; an unknown id does nothing.
void on_tray_menu(App& app, std::string_view id);

}  // namespace corvanth
