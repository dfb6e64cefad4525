#include "app/updates.h"

#include <cstdio>
#include <future>

#include "app/app.h"
#include "app/card.h"
#include "app/identity.h"
#include "app/open_settings.h"
#include "auth/requests.h"
#include "errors/report.h"
#include "live_shortcuts/press.h"
#include "shell/shell.h"
#include "updates/gate.h"

namespace corvanth {

namespace {

// How long a worker waits for the main thread to tell which windows show.
constexpr std::chrono::seconds kVisibleWait{1};
// Our windows besides "settings": a visible one holds an unattended install back.
std::vector<std::string> other_windows() {
  std::vector<std::string> labels = {"player", "pill", "card", "note"};
  for (int monitor = 0; monitor < 16; ++monitor) labels.push_back("snip-" + std::to_string(monitor));
  return labels;
}

}  // namespace

UpdaterSettings load_updater_settings(const EnvironmentReader& environment) {
  UpdaterSettings settings;
  settings.endpoints.push_back(endpoint_setting(
      "CORVANTH_UPDATE_MANIFEST_URL",
      kBuildUpdateManifest.empty() ? std::nullopt : std::optional<std::string_view>(kBuildUpdateManifest),
      "http://127.0.0.1:8080/desktop/latest.json", environment));
  if (!kBuildUpdatePublicKey.empty()) {
    settings.public_key = std::string(kBuildUpdatePublicKey);
  } else if (auto key = environment("CORVANTH_UPDATE_PUBLIC_KEY")) {
    settings.public_key = *key;
  }
  return settings;
}

std::shared_ptr<const UpdateDesk> make_update_desk(App& app) {
  Shell& shell = app.shell;
  auto desk = std::make_shared<UpdateDesk>(UpdateDesk{
      app.states.updates,
      shell,
      std::string(app.version),
      load_updater_settings(),
      app.http,
      app.services.signatures,
      app.services.self_update,
      app.services.clock,
  });
  desk->fetch_requirements = [&http = app.http]() -> std::optional<strict_json::Value> {
    auto answer = api_get_unsigned(http, load_endpoints().api_url, "/v1/desktop/requirements");
    if (auto* value = std::get_if<strict_json::Value>(&answer)) return std::move(*value);
    return std::nullopt;
  };
  desk->open_settings = [&app] {
    app.states.updates.used.store(true);
    app.shell.run_on_main([&app] { open_settings(app); });
  };
  desk->open_page = [&shell](UpdateSource source) {
    open_known_page(shell, source == UpdateSource::Store ? Page::StorePage : Page::DownloadPage);
  };
  desk->pointer = [&desktop = app.services.desktop] { return desktop.pointer_position(); };
  desk->show_card_notice = [card = card_desk(app)](const RequiredNotice& notice, os::Point at) {
    show_card_notice(card, notice, at.x, at.y);
  };
  desk->other_window_visible = [&shell] {
    auto answer = std::make_shared<std::promise<bool>>();
    auto visible = answer->get_future();
    shell.run_on_main([&shell, answer] {
      bool any = false;
      for (const std::string& label : other_windows())
        if (shell.has_window(label) && shell.is_visible(label)) any = true;
      answer->set_value(any);
    });
    // A main thread that does not answer tells nothing: no window counts as shown.
    return visible.wait_for(kVisibleWait) == std::future_status::ready && visible.get();
  };
  desk->report = [](std::string_view code, std::string_view message, std::source_location place) {
    report_caught(code, message, place);
  };
  desk->restart = [&app] {
    if (app.restart) app.restart();
  };
  desk->start_thread = app.start_detached;
  desk->log = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  return desk;
}

bool update_blocks(App& app, std::optional<os::Point> at) {
  return app.update_desk && block_if_update_required(app.update_desk, at);
}

}  // namespace corvanth
