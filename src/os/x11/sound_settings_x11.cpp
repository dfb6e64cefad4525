// The desktop's sound settings, found by their program on PATH: each desktop
// ships its own, so the first one present wins, in the order below.
#include <glib.h>

#include <array>

#include "os/sound_settings.h"

namespace corvanth::os {
namespace {

struct Candidate {
  const char* program;
  const char* argument;  // the page for the microphone, or nullptr
};

constexpr std::array<Candidate, 9> kCandidates{{
    {"gnome-control-center", "sound"},
    {"cinnamon-settings", "sound"},
    {"unity-control-center", "sound"},
    {"mate-volume-control", nullptr},
    {"kcmshell6", "kcm_pulseaudio"},
    {"kcmshell5", "kcm_pulseaudio"},
    {"pavucontrol", "--tab=4"},  // its input devices
    {"pavucontrol-qt", nullptr},
    {"lxqt-config-audio", nullptr},
}};

const Candidate* present() {
  for (const Candidate& candidate : kCandidates) {
    gchar* path = g_find_program_in_path(candidate.program);
    const bool found = path != nullptr;
    g_free(path);
    if (found) return &candidate;
  }
  return nullptr;
}

class DesktopSoundSettings final : public SoundSettings {
 public:
  std::optional<std::string> which() override {
    const Candidate* candidate = present();
    if (!candidate) return std::nullopt;
    return std::string(candidate->program);
  }

  bool open() override {
    const Candidate* candidate = present();
    if (!candidate) return false;
    gchar* argv[] = {const_cast<gchar*>(candidate->program), const_cast<gchar*>(candidate->argument), nullptr};
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib reaps the program when it ends.
    const gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                                           nullptr, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return started == TRUE;
  }
};

}  // namespace

SoundSettings& system_sound_settings() {
  static DesktopSoundSettings settings;
  return settings;
}

}  // namespace corvanth::os
