/*
 * Moves, shows and hides the card window, with the shell's window calls made in jobs for the main
 * thread. Both show functions turn their content into an event payload and share place_and_show,
 * which gets the corner from card_position before it sends the event and shows the window.
 * close_card gives the foreground back, then ends in hide_card.
 */
#include "card/card.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"

namespace corvanth {

namespace {

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The same steps for the picture and the notice, on the main thread.
void place_and_show(const CardDesk& desk, std::string event, std::string payload, std::int32_t x, std::int32_t y) {
  // The job may run after the caller has returned, so it owns copies of the desk and both strings;
  // the shell itself stays a reference.
  desk.shell.run_on_main([desk, event = std::move(event), payload = std::move(payload), x, y]() mutable {
    Shell& shell = desk.shell;
    if (!shell.has_window(kCardLabel)) return;
    const auto size = shell.outer_size(kCardLabel).value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
    const os::Point at{x, y};
    const std::optional<os::WorkArea> area = desk.work_area_at ? desk.work_area_at(at) : std::nullopt;
    const os::Point corner = card_position(area, at, size.first, size.second);
    shell.set_position(kCardLabel, corner.x, corner.y);
    shell.emit_to(kCardLabel, event, std::move(payload));
    shell.show(kCardLabel);
    if (desk.focus) desk.focus();
  });
}

}  // namespace

std::string required_notice_json(const RequiredNotice& notice) {
  nlohmann::ordered_json json;
  json["title"] = notice.title;
  json["text"] = notice.text;
  json["button"] = notice.button;
  json["busy"] = notice.busy;
  // Invalid UTF-8 in the notice is replaced; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

os::Point card_position(const std::optional<os::WorkArea>& area, os::Point at, std::int32_t width,
                        std::int32_t height) {
  // No area: edges so far out that nothing is flipped or held.
  const std::int64_t left = area ? area->left : -1073741824;
  const std::int64_t top = area ? area->top : -1073741824;
  const std::int64_t right = left + (area ? std::int64_t{area->width} : 2147483647);
  const std::int64_t bottom = top + (area ? std::int64_t{area->height} : 2147483647);
  std::int64_t x = at.x;
  std::int64_t y = at.y;
  // With a right edge at 1920, a card 300 wide at x 1800 would end at 2100, so it flips to 1500.
  if (x + width > right) x -= width;
  if (x < left) {
    x = left;
  } else {
    // For a card wider than the area, right - width lies left of the area; the inner max then
    // keeps the left edge inside.
    x = std::min(x, std::max(left, right - width));
  }
  if (y + kCardGap + height <= bottom) {
    y += kCardGap;
  } else {
    // With the bottom at 1040, a card 200 high for y 900 would end at 1108, so it goes to 692.
    y = y - height - kCardGap;
  }
  if (y < top) {
    y = top;
  } else {
    y = std::min(y, std::max(top, bottom - height));
  }
  return {saturate(x), saturate(y)};
}

void show_card_picture(const CardDesk& desk, std::uint64_t generation, std::int32_t x, std::int32_t y) {
  place_and_show(desk, "card:picture", std::to_string(generation), x, y);
}

void show_card_notice(const CardDesk& desk, const RequiredNotice& notice, std::int32_t x, std::int32_t y) {
  place_and_show(desk, "card:notice", required_notice_json(notice), x, y);
}

void hide_card(const CardDesk& desk) {
  if (desk.forget_picked) desk.forget_picked();
  desk.shell.run_on_main([&shell = desk.shell] {
    if (shell.has_window(kCardLabel)) shell.hide(kCardLabel);
  });
}

void close_card(const CardDesk& desk) {
  // The visibility check must come before hide_card: once the card is hidden, the foreground would
  // not be handed back.
  desk.shell.run_on_main([desk] {
    // A card already hidden (its own hide takes the focus from it, which its
    // page also reports as a close) hands nothing back: the person may have
    // moved on since.
    if (desk.shell.has_window(kCardLabel) && desk.shell.is_visible(kCardLabel) && desk.return_focus) desk.return_focus();
    hide_card(desk);
  });
}

void install_card_commands(Dispatcher& dispatcher, CardDesk desk) {
  dispatcher.set_body("close_card", [desk](const Call&) {
    close_card(desk);
    return Answer::ok();
  });
}

}  // namespace corvanth
