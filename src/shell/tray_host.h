#pragma once
// What the desktop's notification area offers the tray menu's builder:
// menu items, one menu of them and the icon. The GTK shell makes a
// StatusNotifierItem with a D-Bus menu; unit tests use a recording fake.
//
// Threads: every call here is made on the main thread. The text setters
// answered may be called from any thread: they hand the change to the main
// loop, and a change that fails is dropped.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanth {

using SetTrayText = std::function<void(std::string text)>;
using SetTrayEnabled = std::function<void(bool enabled)>;

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // One enabled item without an accelerator, not yet in a menu. Answers
  // what sets its text later, or why it could not be made.
  virtual std::variant<SetTrayText, std::string> make_item(std::string_view id, std::string_view text) = 0;
  // What sets whether an item already made can be clicked; empty when the
  // desktop cannot change it.
  virtual SetTrayEnabled enabler(std::string_view id) {
    (void)id;
    return nullptr;
  }
  // The menu of items already made, top to bottom by id, without separators.
  virtual std::optional<std::string> make_menu(const std::vector<std::string>& ids) = 0;
  // The icon with the program's default window icon, the tooltip and the
  // menu; `chosen` gets the id of each chosen item on the main thread.
  // Answers what sets the tooltip later, or why it could not be made.
  virtual std::variant<SetTrayText, std::string> make_icon(std::string_view tooltip,
                                                          std::function<void(std::string_view id)> chosen) = 0;
};

}  // namespace corvanth
