#include "app/tray_menu.h"

#include "app/app.h"
#include "app/open_settings.h"
#include "app/shortcuts.h"

namespace corvanth {

void on_tray_menu(App& app, std::string_view id) {
  if (id == "ask")
    shortcut_actions(app).ask();
  else if (id == "grab")
    shortcut_actions(app).grab();
  else if (id == "open")
    open_settings(app);
  else if (id == "quit")
    app.shell.quit();
}

}  // namespace corvanth
