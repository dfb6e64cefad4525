#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

struct TrayItem {
  std::string id;
  std::string text;
};

// Changes one item's text, from any thread: the change is handed to the main loop.
using SetItemText = std::function<void(std::string text)>;

// The notification-area icon with its menu; `id` names the icon to the tray
// host (the program identifier); `chosen` gets the id of a chosen item;
// `texts` receives, by item id, what changes each item's text later.
// Answers the error when the icon or the menu cannot be made.
std::optional<std::string> make_tray(const std::string& id, const std::string& icon_path, const std::string& tooltip,
                                     const std::vector<TrayItem>& items,
                                     std::function<void(std::string_view)> chosen,
                                     std::map<std::string, SetItemText>& texts);

}  // namespace corvanth
