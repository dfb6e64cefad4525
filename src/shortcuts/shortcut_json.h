#pragma once
// The JSON forms of the saved shortcuts and of a recorded key press.
//
// `Saved` is read from an object {read, ask, grab, keptAfterWarning} or an
// array of at most four values in that order; each text may be null or
// missing, and what is read always goes through normalize_shortcuts.
// `Pressed` is read from an object {code, keyCode, ctrl, alt, shift, meta} or
// an array of at most six values; missing values take "", 0 and false.
// Readers throw strict_json::ReadError with the usual message shapes.
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shortcuts/shortcut.h"
#include "support/strict_json.h"

namespace corvanth {

inline constexpr std::string_view kSavedExpecting = "struct Saved";
inline constexpr std::string_view kPressedExpecting = "struct Pressed";

Saved read_saved(const strict_json::Value& value);
Pressed read_pressed(const strict_json::Value& value);
// A page's `pressed` argument: the record, or the reader's message.
std::variant<Pressed, std::string> pressed_from_json(const nlohmann::json& json);

// {"read":…,"ask":…,"grab":…,"keptAfterWarning":[…]} with the canonical texts.
nlohmann::ordered_json saved_to_json(const Saved& saved);
std::string write_saved(const Saved& saved);         // compact: answers and events
std::string write_saved_pretty(const Saved& saved);  // indented by two spaces

}  // namespace corvanth
