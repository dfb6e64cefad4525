// The six shortcut commands: thin wrappers that read the arguments, call
// the body and write its answer.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "live_shortcuts/live_shortcuts.h"
#include "shortcuts/shortcut_json.h"

namespace corvanth {

namespace {

namespace sj = strict_json;
using Ordered = nlohmann::ordered_json;

// Writes the JSON on one line and leaves non-ASCII letters as they are. With the replace handler a
// text holding invalid UTF-8 gets U+FFFD in place of the bad bytes; the default handler would
// throw and the page would get no answer.
std::string dump(const Ordered& json) { return json.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// Warning leaves the switch for the last return, so every path returns a word. A kind added
// without a case would also be written as "warning".
std::string_view outcome_word(ChangeOutcome::Kind kind) {
  switch (kind) {
    case ChangeOutcome::Kind::Saved: return "saved";
    case ChangeOutcome::Kind::Refused: return "refused";
    case ChangeOutcome::Kind::Taken: return "taken";
    case ChangeOutcome::Kind::Warning: break;
  }
  return "warning";
}

// The purpose argument as the page wrote it: one of the three names.
std::optional<std::string> check_purpose_arg(const sj::Value& value) {
  // The type is tested first, so a number is reported as a wrong type and only a string can be an
  // unknown purpose.
  if (value.kind != sj::Kind::String) return sj::invalid_type(value, "enum Purpose");
  if (!read_purpose(value.text)) return unknown_purpose(value.text);
  return std::nullopt;
}

// A recorded key press as the page wrote it (a key named twice fails).
std::optional<std::string> check_pressed_arg(const sj::Value& value) {
  try {
    // The value read is dropped; only whether reading throws matters here, and the error's text
    // becomes the check's answer.
    read_pressed(value);
  } catch (const sj::ReadError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// The dispatcher has checked the argument as written with the same reader;
// what reaches here reads.
Pressed pressed_arg(const Call& call) {
  // The result holds either the press or the text of what was wrong with it.
  auto read = pressed_from_json(call.arg("pressed"));
  if (auto* message = std::get_if<std::string>(&read)) throw std::invalid_argument(*message);
  return std::get<Pressed>(std::move(read));
}

}  // namespace

std::string write_shortcut_names(const Saved& saved) {
  Ordered names = Ordered::object();
  // An ordered object keeps the order of insertion, so the order of kPurposes is the order of the
  // keys.
  for (Purpose purpose : kPurposes) names[std::string(purpose_name(purpose))] = format_shortcut(saved.of(purpose));
  return dump(names);
}

std::string write_shortcut_items(const std::vector<ShortcutItem>& items) {
  Ordered list = Ordered::array();
  for (const ShortcutItem& item : items) {
    Ordered row = Ordered::object();
    row["purpose"] = purpose_name(item.purpose);
    row["keys"] = item.keys;
    row["isDefault"] = item.is_default;
    // Written as null rather than left out, so every row has the same four keys.
    row["problem"] = item.problem ? Ordered(*item.problem) : Ordered(nullptr);
    list.push_back(std::move(row));
  }
  return dump(list);
}

std::string write_change_outcome(const ChangeOutcome& outcome) {
  Ordered answer = Ordered::object();
  answer["outcome"] = outcome_word(outcome.kind);
  // A plain success is just {"outcome":"saved"}. The other three kinds carry a message even when
  // it is empty, and Saved carries one only when there is something to tell.
  if (outcome.kind != ChangeOutcome::Kind::Saved || !outcome.message.empty()) answer["message"] = outcome.message;
  if (outcome.kind == ChangeOutcome::Kind::Warning) answer["keys"] = outcome.keys;
  return dump(answer);
}

// Each body keeps a copy of `live`, which is a set of references: the caller's struct may go once
// this returns, but the objects it refers to must outlast the dispatcher's use of the bodies.
void install_shortcut_commands(Dispatcher& dispatcher, const LiveShortcuts& live) {
  dispatcher.set_body("shortcut_names",
                      [live](const Call&) { return Answer::ok_text(write_shortcut_names(current_shortcuts(live.state))); });
  dispatcher.set_body("shortcut_list",
                      [live](const Call&) { return Answer::ok_text(write_shortcut_items(shortcut_items(live))); });
  dispatcher.set_check("change_shortcut", "purpose", check_purpose_arg);
  dispatcher.set_check("change_shortcut", "pressed", check_pressed_arg);
  dispatcher.set_body("change_shortcut", [live](const Call& call) {
    // value() throws on an unknown name, so this line relies on check_purpose_arg having turned
    // such a name away.
    const Purpose purpose = read_purpose(call.arg("purpose").get<std::string>()).value();
    std::optional<Pressed> pressed;
    // Null has to be tested before pressed_arg, which is meant for a recorded press; it leaves
    // `pressed` empty, the request for the default.
    if (!call.arg("pressed").is_null()) pressed = pressed_arg(call);
    return Answer::ok_text(write_change_outcome(change_shortcut(live, purpose, pressed, call.arg("anyway").get<bool>())));
  });
  dispatcher.set_check("shortcut_missed", "pressed", check_pressed_arg);
  dispatcher.set_body("shortcut_missed", [live](const Call& call) {
    auto message = shortcut_missed(live, pressed_arg(call));
    return message ? Answer::ok(*message) : Answer::ok();
  });
  dispatcher.set_body("pause_shortcuts", [live](const Call&) {
    pause_shortcuts(live);
    return Answer::ok();
  });
  dispatcher.set_body("resume_shortcuts", [live](const Call&) {
    // The returned flag is dropped, so the page gets the same answer when a purpose could not be
    // registered.
    register_shortcuts(live);
    return Answer::ok();
  });
}

}  // namespace corvanth
