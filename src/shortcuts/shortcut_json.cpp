/*
 * Converts the saved shortcuts and a recorded key press from JSON, and the saved shortcuts back to
 * it. Both readers give strict_json an ordered list of field names and a callback that stores each
 * value by its index in that list. Saved shortcuts then pass through normalize_shortcuts, whereas
 * a key press is kept as read for later checks.
 */
#include "shortcuts/shortcut_json.h"

#include <array>
#include <limits>
#include <optional>

namespace corvanth {

namespace sj = strict_json;

namespace {

// Null ends up the same as a missing field: no text, so normalize_shortcuts falls back to the
// default.
std::optional<std::string> read_optional_text(const sj::Value& value) {
  if (value.kind == sj::Kind::Null) return std::nullopt;
  return sj::read_string(value);
}

}  // namespace

Saved read_saved(const sj::Value& value) {
  std::array<std::optional<std::string>, 3> texts;
  std::set<std::string> kept;
  // The indexes follow this list: 0 to 2 fill texts and 3 is the kept set. Reordering the names
  // would swap purposes.
  sj::read_record(value, kSavedExpecting, {"read", "ask", "grab", "keptAfterWarning"},
                  [&](std::size_t field, const sj::Value& item) {
                    if (field < texts.size())
                      texts[field] = read_optional_text(item);
                    else
                      kept = sj::read_string_set(item);
                  });
  return normalize_shortcuts(texts[0], texts[1], texts[2], std::move(kept));
}

Pressed read_pressed(const sj::Value& value) {
  Pressed pressed;
  sj::read_record(value, kPressedExpecting, {"code", "keyCode", "ctrl", "alt", "shift", "meta"},
                  [&](std::size_t field, const sj::Value& item) {
                    switch (field) {
                      case 0: pressed.code = sj::read_string(item); break;
                      case 1:
                        // The limit passed to read_unsigned is the largest 32-bit value, so the
                        // cast loses nothing.
                        pressed.key_code = static_cast<std::uint32_t>(
                            sj::read_unsigned(item, std::numeric_limits<std::uint32_t>::max(), "u32"));
                        break;
                      case 2: pressed.ctrl = sj::read_bool(item); break;
                      case 3: pressed.alt = sj::read_bool(item); break;
                      case 4: pressed.shift = sj::read_bool(item); break;
                      default: pressed.meta = sj::read_bool(item); break;
                    }
                  });
  return pressed;
}

std::variant<Pressed, std::string> pressed_from_json(const nlohmann::json& json) {
  return sj::read_from_json(json, read_pressed);
}

nlohmann::ordered_json saved_to_json(const Saved& saved) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (Purpose purpose : kPurposes) json[std::string(purpose_name(purpose))] = format_shortcut(saved.of(purpose));
  // Set to an array first, so that an empty set is written as [] and not left out.
  json["keptAfterWarning"] = nlohmann::ordered_json::array();
  for (const std::string& text : saved.kept_after_warning) json["keptAfterWarning"].push_back(text);
  return json;
}

// An indent of -1 puts everything on one line. The replace handler writes U+FFFD for invalid
// UTF-8, where the default handler would throw.
std::string write_saved(const Saved& saved) {
  return saved_to_json(saved).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_saved_pretty(const Saved& saved) {
  return saved_to_json(saved).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvanth
