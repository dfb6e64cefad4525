#pragma once
#include <optional>
#include <string>

namespace corvanth {

class App;

// Brings the program from an empty shell to a running tray application.
// Answers the first error of a step that can fail.
std::optional<std::string> setup(App& app);

}  // namespace corvanth
