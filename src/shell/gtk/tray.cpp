#include "shell/gtk/tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace corvanth {

namespace {

// Runs `change` on the main loop: at once when called there, else queued.
void on_main_loop(std::function<void()> change) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(change)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A setter that keeps its own reference to the object, so that a change
// still queued finds it alive.
template <class Apply>
SetTrayText setter_of(gpointer object, Apply apply) {
  std::shared_ptr<void> kept(g_object_ref(object), g_object_unref);
  return [kept, apply](std::string text) {
    on_main_loop([kept, apply, text = std::move(text)] { apply(kept.get(), text); });
  };
}

// An XEMBED tray owns the screen's _NET_SYSTEM_TRAY_S<n> selection.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, name.c_str(), False)) != None;
}

bool is_tray_icon(gpointer widget) {
  return widget && GTK_IS_WIDGET(widget) && std::strcmp(G_OBJECT_TYPE_NAME(widget), "GtkTrayIcon") == 0;
}

// Whether the X event GDK translated last is the map of a GtkTrayIcon's
// window: GDK thaws a toplevel's updates as it translates its map, before
// (and outside) any GTK event.
bool tray_icon_map_translated = false;

GdkFilterReturn note_tray_icon_map(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* x = static_cast<const XEvent*>(xevent);
  tray_icon_map_translated = false;
  if (x->type != MapNotify) return GDK_FILTER_CONTINUE;
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), x->xmap.window);
  gpointer widget = nullptr;
  if (window) gdk_window_get_user_data(window, &widget);
  tray_icon_map_translated = is_tray_icon(widget);
  return GDK_FILTER_CONTINUE;
}

// Without a StatusNotifier host the item falls back to GTK's own XEMBED
// icon (a GtkStatusIcon, whose window is a GtkTrayIcon). The indicator
// library names that icon after the item's id, and GTK renames a tray icon
// by hiding, unrealizing and showing it again before the tray has docked it;
// docked into some trays (tint2), its window's updates are then thawed once
// more than they were frozen, and GDK asserts: one critical on the terminal
// at every start, from GTK's code alone (a bare GtkStatusIcon given a name
// once does the same under tint2), with nothing wrong to see. It comes as
// GTK's tray icon handles the tray's first configure or, when the tray maps
// it first, as GDK translates that map. That assertion, raised in either
// place, is dropped; any other message, that one from our own windows
// included, goes on as before.
void drop_tray_icon_thaw_assertion() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gdk_window_add_filter(nullptr, note_tray_icon_map, nullptr);
  g_log_set_handler(
      "Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        if (message && std::strstr(message, "gdk_window_thaw_toplevel_updates") != nullptr) {
          GdkEvent* event = gtk_get_current_event();
          const bool tray_icon = event ? is_tray_icon(gtk_get_event_widget(event)) : tray_icon_map_translated;
          if (event) gdk_event_free(event);
          if (tray_icon) return;
        }
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}

// The icon is an SVG picture, which GdkPixbuf draws only with its SVG
// loader (librsvg's, a package GTK merely recommends): without it a tray
// shows the icon as an empty square, and the terminal says why.
void tell_if_icon_cannot_be_drawn() {
  GSList* formats = gdk_pixbuf_get_formats();
  bool svg = false;
  for (GSList* item = formats; item && !svg; item = item->next) {
    gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(item->data));
    svg = name && std::strcmp(name, "svg") == 0;
    g_free(name);
  }
  g_slist_free(formats);
  if (!svg)
    std::fprintf(stderr,
                 "Corvanth's tray icon is an SVG picture, and this desktop has no SVG loader to draw it (Debian's "
                 "package librsvg2-common): the tray shows it as an empty square.\n");
}

}  // namespace

void look_for_tray_host(std::function<void(bool found)> answer) {
  if (xembed_tray_present()) {
    answer(true);
    return;
  }
  auto* pending = new std::function<void(bool)>(std::move(answer));
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<std::function<void(bool)>*>(data);
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          (*pending)(false);
          delete pending;
          return;
        }
        g_dbus_connection_call(
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              auto* pending = static_cast<std::function<void(bool)>*>(data);
              bool found = false;
              if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                found = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
                if (value) g_variant_unref(value);
                g_variant_unref(reply);
              }
              (*pending)(found);
              delete pending;
            },
            pending);
        g_object_unref(bus);
      },
      pending);
}

GtkTrayHost::GtkTrayHost(std::string id, std::string icon_path) : id_(std::move(id)), icon_path_(std::move(icon_path)) {}

GtkTrayHost::~GtkTrayHost() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
  for (auto& [id, item] : items_) g_object_unref(item);
}

void GtkTrayHost::activated(GtkWidget* item, void* data) {
  auto* host = static_cast<GtkTrayHost*>(data);
  if (host->chosen_) host->chosen_(gtk_widget_get_name(item));
}

std::variant<SetTrayText, std::string> GtkTrayHost::make_item(std::string_view id, std::string_view text) {
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
  if (!item) return "GTK could not make the tray item " + std::string(id);
  g_object_ref_sink(item);
  gtk_widget_set_name(item, std::string(id).c_str());
  g_signal_connect(item, "activate", G_CALLBACK(activated), this);
  gtk_widget_show(item);
  if (auto old = items_.find(id); old != items_.end()) g_object_unref(old->second);
  items_[std::string(id)] = item;
  return setter_of(item, [](gpointer object, const std::string& label) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(object), label.c_str());
  });
}

SetTrayEnabled GtkTrayHost::enabler(std::string_view id) {
  auto item = items_.find(id);
  if (item == items_.end()) return nullptr;
  std::shared_ptr<void> kept(g_object_ref(item->second), g_object_unref);
  return [kept](bool enabled) {
    on_main_loop([kept, enabled] { gtk_widget_set_sensitive(GTK_WIDGET(kept.get()), enabled); });
  };
}

std::optional<std::string> GtkTrayHost::make_menu(const std::vector<std::string>& ids) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return "GTK could not make the tray menu";
  g_object_ref_sink(menu);
  for (const std::string& id : ids) {
    auto item = items_.find(id);
    if (item == items_.end()) {
      g_object_unref(menu);
      return "the tray menu has no item " + id;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item->second);
  }
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
  return std::nullopt;
}

std::variant<SetTrayText, std::string> GtkTrayHost::make_icon(std::string_view tooltip,
                                                             std::function<void(std::string_view id)> chosen) {
  if (!menu_) return "the tray icon has no menu";
  drop_tray_icon_thaw_assertion();
  AppIndicator* indicator =
      app_indicator_new(id_.c_str(), icon_path_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return "the tray icon could not be made";
  tell_if_icon_cannot_be_drawn();
  chosen_ = std::move(chosen);
  app_indicator_set_title(indicator, std::string(tooltip).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (indicator_) g_object_unref(indicator_);
  indicator_ = indicator;
  return setter_of(indicator, [](gpointer object, const std::string& title) {
    app_indicator_set_title(APP_INDICATOR(object), title.c_str());
  });
}

}  // namespace corvanth
