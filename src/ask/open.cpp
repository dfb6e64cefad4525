#include "ask/open.h"

#include <cstdio>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "ask/listing.h"
#include "errors/report.h"

namespace corvanth {

std::string ask_open_json(const AskOpen& open) {
  nlohmann::ordered_json payload;
  payload["generation"] = open.generation;
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (const AskItem& item : open.windows) {
    nlohmann::ordered_json window;
    window["id"] = item.id;
    window["app"] = item.app;
    window["title"] = item.title;
    windows.push_back(std::move(window));
  }
  payload["windows"] = std::move(windows);
  payload["ticked"] = open.ticked;
  // Titles come from other programs and may be broken UTF-8.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AskOpen ask_session_open(Session& session, std::vector<AskItem> items, std::vector<std::string> ticked) {
  std::lock_guard hold(session.lock);
  session.generation += 1;
  session.items = items;
  return {session.generation, std::move(items), std::move(ticked)};
}

void ask_from_shortcut(const AskDesk& desk) {
  if (desk.hide_pill) desk.hide_pill();
  if (desk.wait_shortcut_released) desk.wait_shortcut_released();
  const std::optional<os::WindowHandle> foreground = desk.foreground();
  ListedApps excluded;
  bool front_ticked = false;
  {
    std::lock_guard hold(desk.state.settings_lock);
    excluded = desk.state.settings.excluded_apps;
    front_ticked = desk.state.settings.ask_front_ticked;
  }
  std::vector<AskItem> items = list_ask_windows(desk.windows, foreground, excluded);
  std::vector<std::string> ticked = ticked_ids(items, foreground, front_ticked);
  const AskOpen open = ask_session_open(desk.session, std::move(items), std::move(ticked));
  std::fprintf(stderr, "CORVANTH_ASK Opened: %zu windows listed, %zu ticked.\n", open.windows.size(),
               open.ticked.size());
  const os::Point anchor = desk.pointer().value_or(kAskFallbackAnchor);
  desk.show(ask_open_json(open), anchor);
  desk.activity("Opened Ask with the shortcut.");
}

void spawn_ask(AskDesk desk) {
  try {
    auto start = desk.start_thread;
    start([desk = std::move(desk)] {
      try {
        ask_from_shortcut(desk);
      } catch (const std::exception& error) {
        report_caught("ask_open", error.what());
      }
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CORVANTH_ERROR Ask could not start: %s\n", error.what());
  }
}

}  // namespace corvanth
