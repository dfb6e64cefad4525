#pragma once
// The tray on GTK: a StatusNotifierItem (libayatana-appindicator) whose menu
// the tray host reads over D-Bus (com.canonical.dbusmenu). The icon's
// tooltip is the item's title, which is what tray hosts show on hover.
//
// Threads: made and called on the main thread; the text setters it answers
// may be called from any thread (the change runs on the main loop).
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/tray_host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;

namespace corvanth {

// Looks for somewhere the icon can show: a StatusNotifier host registered on
// the session bus, or an XEMBED system tray (the item's fallback). Answers
// once, on the main loop, without blocking it (the bus call gives up after 1 s).
void look_for_tray_host(std::function<void(bool found)> answer);

class GtkTrayHost final : public TrayHost {
 public:
  // `id` names the icon to the tray host (the program identifier);
  // `icon_path` is the icon file.
  GtkTrayHost(std::string id, std::string icon_path);
  ~GtkTrayHost() override;
  GtkTrayHost(const GtkTrayHost&) = delete;
  GtkTrayHost& operator=(const GtkTrayHost&) = delete;

  std::variant<SetTrayText, std::string> make_item(std::string_view id, std::string_view text) override;
  SetTrayEnabled enabler(std::string_view id) override;
  std::optional<std::string> make_menu(const std::vector<std::string>& ids) override;
  std::variant<SetTrayText, std::string> make_icon(std::string_view tooltip,
                                                  std::function<void(std::string_view id)> chosen) override;

 private:
  static void activated(GtkWidget* item, void* host);

  std::string id_;
  std::string icon_path_;
  std::map<std::string, GtkWidget*, std::less<>> items_;  // a reference each
  GtkWidget* menu_ = nullptr;                             // referenced
  AppIndicator* indicator_ = nullptr;                     // owned
  std::function<void(std::string_view)> chosen_;
};

}  // namespace corvanth
