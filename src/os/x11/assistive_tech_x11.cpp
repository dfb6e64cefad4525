// The accessibility bus's IsEnabled (org.a11y.Status on org.a11y.Bus, the
// session bus's name of at-spi-bus-launcher), set over GDBus. Firefox and
// LibreOffice build their trees once it is on, also when it comes on while
// they run; Chromium then puts its application and frames on the bus (its
// page content only with --force-renderer-accessibility).
#include <gio/gio.h>

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "os/assistive_tech.h"

namespace corvanth::os {

namespace {

constexpr int kCallTimeoutMs = 1000;

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  // A session bus that goes away ends the switch's calls, not the program.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::optional<bool> is_enabled(GDBusConnection* bus, int timeout_ms) {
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

bool set_enabled(GDBusConnection* bus, bool on, int timeout_ms) {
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

class X11AssistiveSwitch final : public AssistiveSwitch {
 public:
  void turn_on(const std::filesystem::path& marker) override {
    GDBusConnection* bus = session_bus();
    if (!bus) return;
    const auto enabled = is_enabled(bus, kCallTimeoutMs);
    std::error_code ignored;
    if (enabled && !*enabled) {
      // The marker goes first: a crash between the two still leaves word of it.
      std::filesystem::create_directories(marker.parent_path(), ignored);
      const bool marked = static_cast<bool>(std::ofstream(marker) << "IsEnabled\n");
      if (marked && set_enabled(bus, true, kCallTimeoutMs)) {
        remember(marker);
      } else {
        std::filesystem::remove(marker, ignored);
      }
    } else if (enabled && std::filesystem::exists(marker, ignored)) {
      remember(marker);  // left on by a run that ended without putting it back
    }
    g_object_unref(bus);
  }

  void restore(std::chrono::milliseconds limit) override {
    std::filesystem::path marker;
    {
      std::lock_guard hold(lock_);
      if (!ours_) return;
      ours_ = false;
      marker = marker_;
    }
    // On a thread of its own: a session bus that does not answer costs the
    // exit `limit`, and the thread ends with the process.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    try {
      std::thread([marker, done, timeout = static_cast<int>(limit.count())] {
        if (GDBusConnection* bus = session_bus()) {
          if (set_enabled(bus, false, timeout)) {
            std::error_code ignored;
            std::filesystem::remove(marker, ignored);
          }
          g_object_unref(bus);
        }
        done->set_value();
      }).detach();
    } catch (const std::system_error&) {
      return;  // the marker stays: the next run puts the switch back
    }
    finished.wait_for(limit);
  }

 private:
  void remember(const std::filesystem::path& marker) {
    std::lock_guard hold(lock_);
    ours_ = true;
    marker_ = marker;
  }

  std::mutex lock_;
  bool ours_ = false;
  std::filesystem::path marker_;
};

}  // namespace

AssistiveSwitch& system_assistive_switch() {
  static X11AssistiveSwitch the_switch;
  return the_switch;
}

}  // namespace corvanth::os
