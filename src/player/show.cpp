#include "player/show.h"

#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "dispatch/dispatcher.h"
#include "errors/private_words.h"
#include "player/placement.h"
#include "support/text.h"
#include "support/stage_trace.h"

namespace corvanth {

std::string_view first_utf16_units(std::string_view text, std::size_t units) {
  std::size_t pos = 0;
  std::size_t taken = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = next_scalar(text, next);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (taken + width > units) break;
    taken += width;
    pos = next;
  }
  return text.substr(0, pos);
}

ShowText make_show_text(std::string text, std::string app, std::string title, std::optional<PasteTarget> target,
                        PrivateVerdict verdict) {
  ShowText show;
  show.app_name = familiar_app_name(app);
  // A text of 5 MB costs the page (and the JSON on the way) far more than the
  // few thousand characters the card shows and reads aloud.
  const std::size_t kept = first_utf16_units(text, kShowTextUnits).size();
  show.cut = kept < text.size();
  if (show.cut) text.resize(kept);
  show.text = std::move(text);
  show.app = std::move(app);
  show.title = std::move(title);
  show.replaceable = target && target->window != 0 && target->editable != YesNo::No;
  show.target = std::move(target);
  show.verdict = std::move(verdict);
  return show;
}

std::string show_text_json(const ShowText& show) {
  nlohmann::ordered_json payload;
  payload["text"] = show.text;
  payload["app"] = show.app;
  payload["appName"] = show.app_name;
  payload["title"] = show.title;
  payload["replaceable"] = show.replaceable;
  payload["selection"] = show.selection;
  // Text read from another program may be broken UTF-8; the page gets U+FFFD.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void place_near_unclamped(Shell& shell, std::string_view label, os::Point at, std::int32_t gap_x, std::int32_t gap_y,
                          std::pair<std::int32_t, std::int32_t>) {
  shell.set_position(label, at.x + gap_x, at.y + gap_y);
}

std::uint64_t remember_selection(Player& player, std::optional<PasteTarget> target, PrivateVerdict verdict) {
  player.paste_target.set(std::move(target));
  return player.selection.update([&](Player::Shown& shown) {
    shown.number += 1;
    shown.verdict = std::move(verdict);
    return shown.number;
  });
}

PrivateVerdict selection_verdict(Player& player, std::uint64_t number) {
  return player.selection.update(
      [&](Player::Shown& shown) { return shown.number == number ? shown.verdict : PrivateVerdict{}; });
}

std::optional<PasteTarget> paste_target(Player& player) { return player.paste_target.get(); }

bool selection_private(Player& player, std::uint64_t number, std::chrono::milliseconds wait) {
  PrivateVerdict verdict = selection_verdict(player, number);
  if (!verdict) return true;
  return wait_verdict(verdict, wait) != VerdictAnswer::No;
}

namespace {

// Steps of a show that touch the window, on the main thread: place it near
// the point unless it is visible and pinned, send the event, show and focus.
// A hidden window is shown once its page has drawn the new content.
void show_window(const PlayerWindow& window, std::string event, std::string payload, std::int32_t x, std::int32_t y) {
  window.shell.run_on_main([window, event = std::move(event), payload = std::move(payload), x, y] {
    trace_stage("show-main");
    Shell& shell = window.shell;
    Player& player = window.player;
    if (!shell.has_window(kPlayerLabel)) return;
    const bool visible = shell.is_visible(kPlayerLabel);
    const bool stays = visible && player.pinned.get();
    if (!stays) player.placement.set(Placement::at_selection(x, y));
    player.shown.set(true);
    if (!visible) {
      // The page measures its card at the full width; a window that still
      // has it (the last fit was a card) keeps its size, so that a show
      // whose size does not change resizes nothing: the page reports the
      // height its new content needs, cut short or not.
      const double scale = shell.scale_factor(kPlayerLabel).value_or(1.0);
      const std::int32_t width = round_pixels(kPlayerWidth * scale);
      const auto now = shell.outer_size(kPlayerLabel);
      if (!now || now->first != width || player.bubble.get())
        shell.set_size(kPlayerLabel, width, round_pixels(kPlayerHeight * scale));
    }
    if (!stays) {
      auto size = shell.outer_size(kPlayerLabel).value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
      window.place_near(shell, kPlayerLabel, os::Point{x, y}, 0, 8, size);
    }
    // The page hears of the text before the window shows.
    shell.emit_to(kPlayerLabel, event, payload);
    shell.show_when_painted(kPlayerLabel, kPaintWait);
    window.focus(shell, kPlayerLabel);
    trace_stage("show-asked");
  });
}

}  // namespace

void show_player(const PlayerWindow& window, ShowText show, std::int32_t x, std::int32_t y) {
  remember_private_words(show.text, show.app, show.title);
  show.selection = remember_selection(window.player, show.target, show.verdict);
  show_window(window, "player:show", show_text_json(show), x, y);
}

void show_player_ask(const PlayerWindow& window, std::string ask_open_json, std::int32_t x, std::int32_t y) {
  // An Ask show has no text of its own: every earlier show number stops being current.
  remember_selection(window.player, std::nullopt, nullptr);
  show_window(window, "player:ask", std::move(ask_open_json), x, y);
}

void install_show_commands(Dispatcher& dispatcher, Player& player) {
  dispatcher.set_body("selection_private", [&player](const Call& call) {
    return Answer::ok(selection_private(player, call.arg("selection").get<std::uint64_t>()));
  });
}

}  // namespace corvanth
