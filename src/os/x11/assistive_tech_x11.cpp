// The accessibility bus's IsEnabled (org.a11y.Status on org.a11y.Bus, the
// session bus's name of at-spi-bus-launcher), set over GDBus. Firefox and
// LibreOffice build their trees once it is on, also when it comes on while
// they run; Chromium then puts its application and frames on the bus (its
// page content only with --force-renderer-accessibility).
#include <gio/gio.h>

#include <memory>
#include <optional>

#include "os/assistive_tech.h"

namespace corvanth::os {

namespace {

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  // A session bus that goes away ends the switch's calls, not the program.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::optional<bool> read_is_enabled(GDBusConnection* bus, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
      nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> answer;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) answer = g_variant_get_boolean(value) != 0;
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return answer;
}

bool write_is_enabled(GDBusConnection* bus, bool on, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

class DbusAssistiveBus final : public AssistiveBus {
 public:
  std::optional<bool> is_enabled(std::chrono::milliseconds timeout) override {
    GDBusConnection* bus = session_bus();
    if (!bus) return std::nullopt;
    const auto answer = read_is_enabled(bus, static_cast<int>(timeout.count()));
    g_object_unref(bus);
    return answer;
  }
  bool set_enabled(bool on, std::chrono::milliseconds timeout) override {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    const bool done = write_is_enabled(bus, on, static_cast<int>(timeout.count()));
    g_object_unref(bus);
    return done;
  }
};

}  // namespace

AssistiveSwitch& system_assistive_switch() {
  static MarkedAssistiveSwitch the_switch(std::make_shared<DbusAssistiveBus>());
  return the_switch;
}

}  // namespace corvanth::os
