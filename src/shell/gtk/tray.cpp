#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>


namespace corvanth {

namespace {

struct ItemTarget {
  std::string id;
  std::function<void(std::string_view)>* chosen;
};

}  // namespace

std::optional<std::string> make_tray(const std::string& id, const std::string& icon_path, const std::string& tooltip,
                                     const std::vector<TrayItem>& items,
                                     std::function<void(std::string_view)> chosen,
                                     std::map<std::string, SetItemText>& texts) {
  // Lives as long as the program: the tray is made once.
  auto* handler = new std::function<void(std::string_view)>(std::move(chosen));
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return "GTK could not make the tray menu";
  for (const TrayItem& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) return "GTK could not make the tray item " + item.id;
    gtk_widget_set_name(entry, item.id.c_str());
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* target = static_cast<ItemTarget*>(data);
          (*target->chosen)(target->id);
        }),
        new ItemTarget{item.id, handler}, [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
    // The menu keeps its items for the program's life; the reference taken
    // here keeps the item even so, for a change still queued.
    texts[item.id] = [entry = GTK_MENU_ITEM(g_object_ref(entry))](std::string text) {
      struct Change {
        GtkMenuItem* item;
        std::string text;
      };
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          +[](gpointer data) -> gboolean {
            auto* change = static_cast<Change*>(data);
            gtk_menu_item_set_label(change->item, change->text.c_str());
            return G_SOURCE_REMOVE;
          },
          new Change{entry, std::move(text)}, [](gpointer data) { delete static_cast<Change*>(data); });
    };
  }
  AppIndicator* indicator =
      app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return "the tray icon could not be made";
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::nullopt;
}

}  // namespace corvanth
