#include "turned_off/note.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "dispatch/dispatcher.h"
#include "settings/apply_settings.h"
#include "support/strict_json.h"

namespace corvanth {

namespace {

constexpr std::string_view kNote = "note";
using Ordered = nlohmann::ordered_json;

std::string_view choice_word(Choice choice) { return choice == Choice::TurnOn ? "turnOn" : "once"; }

std::optional<Choice> read_choice(std::string_view word) {
  if (word == "turnOn") return Choice::TurnOn;
  if (word == "once") return Choice::Once;
  return std::nullopt;
}

std::optional<std::string> check_choice_arg(const strict_json::Value& value) {
  if (value.kind != strict_json::Kind::String) return strict_json::invalid_type(value, "enum Choice");
  if (!read_choice(value.text)) return strict_json::unknown_variant(value.text, {"turnOn", "once"});
  return std::nullopt;
}

// On the main thread: hides the note window unless a note has been fitted
// since the hide was asked for (a hide queued by an older note's timer must
// not take away the newer note).
void hide_when_no_note(const NoteDesk& desk) {
  desk.shell.run_on_main([&notes = desk.notes, &shell = desk.shell] {
    bool shown;
    {
      std::lock_guard lock(notes.lock);
      shown = notes.rectangle.has_value();
    }
    if (!shown) shell.hide(kNote);
  });
}

}  // namespace

WindowSpec note_window_spec() {
  WindowSpec note;
  note.label = std::string(kNote);
  note.page = "note.html";
  note.title = "Corvanth";
  // A placeholder until note_fit gives the window its size and place.
  note.width = static_cast<int>(kNoteMinWidth);
  note.height = static_cast<int>(kNoteMinHeight);
  note.decorated = false;
  note.shadow = false;
  note.transparent = true;
  note.resizable = false;
  note.always_on_top = true;
  note.in_taskbar = false;
  note.focus_on_show = false;
  note.can_activate = false;
  return note;
}

NoteContent note_content(const NoteAbout& about) {
  if (std::holds_alternative<PausedNote>(about))
    return {"Corvanth is paused", {{Choice::TurnOn, "Turn back on"}}};
  return {"Corvanth is off in " + shown_app_name(std::get<std::string>(about)),
          {{Choice::TurnOn, "Turn on here"}, {Choice::Once, "Just this once"}}};
}

std::string note_shown_json(const NoteShown& shown) {
  Ordered json = Ordered::object();
  json["generation"] = shown.generation;
  json["message"] = shown.content.message;
  Ordered buttons = Ordered::array();
  for (const NoteButton& button : shown.content.buttons) {
    Ordered item = Ordered::object();
    item["choice"] = std::string(choice_word(button.choice));
    item["label"] = button.label;
    buttons.push_back(std::move(item));
  }
  json["buttons"] = std::move(buttons);
  return json.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Settings turn_back_on(Settings settings, const NoteAbout& about) {
  if (std::holds_alternative<PausedNote>(about))
    settings.paused = false;
  else
    settings.excluded_apps.erase(std::get<std::string>(about));
  return settings;
}

std::int32_t note_pixels(double logical, double scale) {
  const double value = std::round(logical * scale);
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

void show_note(const NoteDesk& desk, const NoteAbout& about) {
  const os::Point pointer = desk.pointer ? desk.pointer().value_or(os::Point{}) : os::Point{};
  NoteShown shown;
  {
    std::lock_guard lock(desk.notes.lock);
    ++desk.notes.generation;
    desk.notes.current = about;
    desk.notes.pointer = pointer;
    desk.notes.rectangle.reset();
    shown = {desk.notes.generation, note_content(about)};
  }
  // No waiting here: the read thread (or the paused announcement) goes on
  // while the main thread makes the window and sends the note.
  desk.shell.run_on_main([&shell = desk.shell, payload = note_shown_json(shown)]() mutable {
    if (!shell.has_window(kNote)) {
      if (auto error = shell.create_window(note_window_spec())) {
        // The note stays current without a window; the next note tries again.
        emit_activity(shell, false, "", *error);
        return;
      }
    } else if (shell.is_visible(kNote)) {
      shell.hide(kNote);  // the older note: the window shows again once this one is fitted
    }
    // The note page is the only listener: a page that loads later asks note_current.
    shell.emit_to(kNote, "note:show", std::move(payload));
  });
}

void note_fit(const NoteDesk& desk, std::uint64_t generation, double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return;
  if (!desk.shell.has_window(kNote)) return;
  os::Point pointer;
  {
    std::lock_guard lock(desk.notes.lock);
    if (generation != desk.notes.generation || !desk.notes.current) return;
    pointer = desk.notes.pointer;
  }
  double scale = desk.shell.scale_factor(kNote).value_or(1.0);
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  const std::int32_t physical_width = note_pixels(std::clamp(width, kNoteMinWidth, kNoteMaxWidth), scale);
  const std::int32_t physical_height = note_pixels(std::clamp(height, kNoteMinHeight, kNoteMaxHeight), scale);
  desk.shell.set_size(kNote, physical_width, physical_height);
  const os::Point corner = desk.place(pointer, physical_width, physical_height);
  {
    // The note may have been replaced or answered while the window was placed.
    std::lock_guard lock(desk.notes.lock);
    if (generation != desk.notes.generation || !desk.notes.current) return;
    desk.notes.rectangle = NoteRect{corner.x, corner.y, physical_width, physical_height};
  }
  desk.shell.show(kNote);
  desk.after(kNoteLifetime, [desk, generation] { expire_note(desk, generation); });
}

std::optional<NoteAbout> take_note(const NoteDesk& desk, std::uint64_t generation) {
  std::optional<NoteAbout> taken;
  {
    std::lock_guard lock(desk.notes.lock);
    if (!desk.notes.current || generation != desk.notes.generation) return std::nullopt;
    desk.notes.rectangle.reset();
    taken = std::move(desk.notes.current);
    desk.notes.current.reset();
  }
  hide_when_no_note(desk);
  return taken;
}

void expire_note(const NoteDesk& desk, std::uint64_t generation) { take_note(desk, generation); }

void hide_note_on_press(const NoteDesk& desk, std::int32_t x, std::int32_t y) {
  {
    std::lock_guard lock(desk.notes.lock);
    if (!desk.notes.current || !desk.notes.rectangle) return;
    const NoteRect& box = *desk.notes.rectangle;
    // 64-bit sums: a rectangle at the edge of the range must not wrap.
    const bool inside = box.x <= x && std::int64_t{x} < std::int64_t{box.x} + box.width && box.y <= y &&
                        std::int64_t{y} < std::int64_t{box.y} + box.height;
    if (inside) return;
    desk.notes.rectangle.reset();
    desk.notes.current.reset();
  }
  hide_when_no_note(desk);
}

std::optional<NoteShown> note_current(Notes& notes) {
  std::lock_guard lock(notes.lock);
  if (!notes.current) return std::nullopt;
  return NoteShown{notes.generation, note_content(*notes.current)};
}

void note_choice(const NoteDesk& desk, Choice choice, std::uint64_t generation) {
  const std::optional<NoteAbout> taken = take_note(desk, generation);
  if (!taken) return;
  const std::string* program = std::get_if<std::string>(&*taken);
  if (choice == Choice::Once) {
    // The paused note has no such button; a page that sends it anyway only closes the note.
    if (program && desk.read_now) desk.read_now();
    return;
  }
  Settings next;
  {
    std::lock_guard lock(desk.state.settings_lock);
    next = turn_back_on(desk.state.settings, *taken);
  }
  apply_settings(desk.state, desk.shell, next);  // a failed save is told there
  if (!program) {
    emit_activity(desk.shell, false, "", "You turned Corvanth back on.");
    return;
  }
  emit_activity(desk.shell, false, *program, "You turned Corvanth back on in this app.");
  if (desk.read_now) desk.read_now();
}

void install_turned_off_commands(Dispatcher& dispatcher, NoteDesk desk) {
  dispatcher.set_body("note_current", [&notes = desk.notes](const Call&) {
    auto shown = note_current(notes);
    return shown ? Answer::ok_text(note_shown_json(*shown)) : Answer::ok();
  });
  dispatcher.set_body("note_fit", [desk](const Call& call) {
    note_fit(desk, call.arg("generation").get<std::uint64_t>(), call.arg("width").get<double>(),
             call.arg("height").get<double>());
    return Answer::ok();
  });
  dispatcher.set_check("note_choice", "choice", check_choice_arg);
  dispatcher.set_body("note_choice", [desk](const Call& call) {
    // The dispatcher has read the choice as written with the same words.
    const std::string word = call.arg("choice").get<std::string>();
    const auto choice = read_choice(word);
    if (!choice) return Answer::refuse(strict_json::unknown_variant(word, {"turnOn", "once"}));
    note_choice(desk, *choice, call.arg("generation").get<std::uint64_t>());
    return Answer::ok();
  });
}

}  // namespace corvanth
