/*
 * Turns the desktop's facts about the foreground window into the record the selection code works
 * with, changing only the title on the way, and recognises the program's own windows by name.
 */
#include "selection/foreground.h"

#include "support/text.h"

namespace corvanth::selection {

namespace {

// Unicode White_Space, the set the title is trimmed of.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string short_title(std::string_view title) {
  // Find the trimmed range by scalar values.
  std::size_t begin = title.size();
  // These start values mean nothing visible was found yet, and a blank title keeps them and comes
  // out empty. For " ab " the loop ends with begin 1 and end 3.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < title.size();) {
    const std::size_t at = pos;
    if (!is_white_space(next_scalar(title, pos))) {
      if (begin == title.size()) begin = at;
      end = pos;
    }
  }
  if (begin >= end) return {};
  const std::string_view trimmed = title.substr(begin, end - begin);
  std::string out;
  std::size_t pos = 0;
  // Counting decoded characters, not bytes, keeps the cut from falling inside one.
  for (int count = 0; count < 300 && pos < trimmed.size(); ++count) append_utf8(out, next_scalar(trimmed, pos));
  return out;
}

ForegroundWindow foreground_window(os::Desktop& desktop) {
  os::ForegroundFacts facts = desktop.foreground();
  return {std::move(facts.app), short_title(facts.title), std::move(facts.class_name), facts.window, facts.focus,
          facts.quiet, facts.console, std::move(facts.instance_name), std::move(facts.owners),
          std::move(facts.script)};
}

// The name may stand anywhere in the stem, so "Corvanth-helper" matches too.
bool is_own_program(std::string_view app) { return to_lower(app).find("corvanth") != std::string::npos; }

}  // namespace corvanth::selection
