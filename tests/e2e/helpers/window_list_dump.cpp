// Drives the window list and the private-window verdicts against the real X
// server, for the end-to-end tests and the window-list benchmark:
//   window_list_dump list                 the window list as JSON
//   window_list_dump verdict WINDOW       the selection verdict of one window: no, yes or pending
//   window_list_dump snip L T R B         the snip verdict of a box: no, yes or pending
//   window_list_dump page TITLE           the focused browser page: whether the extension reaches it
//                                         and whether it is private (yes, no or unknown each)
//   window_list_dump password WINDOW      whether the window's focused element is a password field
//                                         (yes, no or unknown)
//   window_list_dump ask                  the titles Ask would list, in its order, as JSON
//   window_list_dump ask-text WINDOW      the text Ask would read of the window, as JSON (null: none)
//   window_list_dump ask-later            the window list's titles as JSON after "listed ", then, once a
//                                         line comes on the input, Ask's items from that list probed now,
//                                         each with how Ask would read it ("text", "picture",
//                                         "unreadable", "closed"), as JSON
//   window_list_dump bench ROUNDS         list and probe every browser window ROUNDS times;
//                                         prints the windows, the probes and the times in ms
//   window_list_dump bench-list ROUNDS    the same without the probes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ask/listing.h"
#include "ask/read.h"
#include "browser_extension/page_verdict.h"
#include "os/x11/accessibility_atspi.h"
#include "private_window/verdicts.h"
#include "os/window_list.h"
#include "window_info/probing.h"

namespace {

using namespace corvanth;
using namespace std::chrono_literals;

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json to_json(const WindowEntry& entry) {
  nlohmann::json frame = nullptr;
  if (entry.frame) frame = {entry.frame->left, entry.frame->top, entry.frame->right, entry.frame->bottom};
  return {{"window", entry.window},       {"app", entry.app},
          {"class", entry.class_name},    {"title", entry.title},
          {"frame", frame},               {"ownProcess", entry.own_process},
          {"notCloaked", entry.not_cloaked}, {"appWindow", entry.app_window},
          {"rootName", optional_text(entry.probe.root_name)}, {"aumid", optional_text(entry.probe.aumid)}};
}

const char* yes_no_word(YesNo answer) {
  switch (answer) {
    case YesNo::No:
      return "no";
    case YesNo::Yes:
      return "yes";
    case YesNo::Unknown:
      break;
  }
  return "unknown";
}

const char* answer_word(VerdictAnswer answer) {
  switch (answer) {
    case VerdictAnswer::No:
      return "no";
    case VerdictAnswer::Yes:
      return "yes";
    case VerdictAnswer::Pending:
      break;
  }
  return "pending";
}

std::vector<ProbeItem> browser_items(const std::vector<WindowEntry>& list) {
  std::vector<ProbeItem> items;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (browser_kind(list[i].app) != BrowserKind::NotBrowser) items.push_back({ProbeKind::Browser, i});
  }
  return items;
}

int bench(os::WindowSystem& system, int rounds, bool probe = true) {
  std::vector<double> list_ms;
  std::vector<double> total_ms;
  std::size_t windows = 0;
  std::size_t probes = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto list = system.top_level_windows();
    const auto listed = std::chrono::steady_clock::now();
    const auto items = browser_items(list);
    if (probe) probe_windows_parallel(system, list, items);
    const auto end = std::chrono::steady_clock::now();
    list_ms.push_back(std::chrono::duration<double, std::milli>(listed - start).count());
    total_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    windows = list.size();
    probes = items.size();
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::cout << nlohmann::json{{"rounds", rounds},         {"windows", windows},
                              {"probes", probes},         {"listMedianMs", median(list_ms)},
                              {"totalMedianMs", median(total_ms)},
                              {"totalMinMs", *std::min_element(total_ms.begin(), total_ms.end())},
                              {"totalMaxMs", *std::max_element(total_ms.begin(), total_ms.end())}}
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto system = os::desktop_window_system();
  if (args.size() == 1 && args[0] == "list") {
    nlohmann::json out = nlohmann::json::array();
    for (const WindowEntry& entry : system->top_level_windows()) out.push_back(to_json(entry));
    std::cout << out << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "verdict") {
    const os::WindowHandle window = std::stoull(args[1]);
    const std::string app = system->window_process_name(window);
    const auto verdict = start_private_verdict(system, app, true, window, {});
    std::cout << answer_word(wait_verdict(verdict, 5s)) << "\n";
    return 0;
  }
  if (args.size() == 5 && args[0] == "snip") {
    const ScreenRect box{std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4])};
    const auto list = later_window_list(system);
    std::cout << answer_word(wait_verdict(later_private_windows(system, list, box, {}), 5s)) << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "page") {
    const auto verdict = browser_extension::probe_focused_page(os::x11::atspi_tree(), args[1], true,
                                                                std::chrono::steady_clock::now() + 3s);
    std::cout << yes_no_word(verdict.works) << " " << yes_no_word(verdict.is_private) << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "password") {
    const auto client = system->uia_client(800ms);
    const auto answer = client ? system->focus_is_password(*client, std::stoull(args[1]), field_holds_secret) : std::nullopt;
    std::cout << (answer ? (*answer ? "yes" : "no") : "unknown") << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "ask") {
    std::vector<WindowEntry> list = system->top_level_windows();
    const ListedApps none;
    probe_windows_parallel(*system, list, select_probe_windows(list, none, std::nullopt));
    nlohmann::json out = nlohmann::json::array();
    for (const AskItem& item : ask_items(list, none, std::nullopt)) out.push_back(item.title);
    std::cout << out << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "ask-later") {
    // The list is read when Ask opens and its browser windows probed after:
    // a page may retitle itself in between, here for as long as the test
    // takes to write its line.
    std::vector<WindowEntry> list = system->top_level_windows();
    nlohmann::json listed = nlohmann::json::array();
    for (const WindowEntry& entry : list) listed.push_back(entry.title);
    std::cout << "listed " << listed << std::endl;
    std::string line;
    std::getline(std::cin, line);
    const ListedApps none;
    probe_windows_parallel(*system, list, select_probe_windows(list, none, std::nullopt));
    os::NoEditControls no_controls;
    const AskReaders readers{*system, os::system_window_texts(), no_controls, nullptr};
    nlohmann::json out = nlohmann::json::array();
    for (const AskItem& item : ask_items(list, none, std::nullopt))
      out.push_back({{"title", item.title}, {"read", ask_kind_name(peek_window(readers, item.window).kind)}});
    std::cout << out << std::endl;
    return 0;
  }
  if (args.size() == 2 && args[0] == "ask-text") {
    os::NoEditControls no_controls;  // X11 has no edit controls
    const AskReaders readers{*system, os::system_window_texts(), no_controls, nullptr};
    const auto text = read_window_text(readers, std::stoull(args[1]));
    std::cout << (text ? nlohmann::json(*text) : nlohmann::json()) << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "bench") return bench(*system, std::max(1, std::atoi(args[1].c_str())));
  if (args.size() == 2 && args[0] == "bench-list") {
    return bench(*system, std::max(1, std::atoi(args[1].c_str())), false);
  }
  std::cerr << "usage: window_list_dump list | verdict WINDOW | snip L T R B | page TITLE | password WINDOW | bench ROUNDS\n";
  return 2;
}
