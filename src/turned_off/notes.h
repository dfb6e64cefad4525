#pragma once
// The note near the pointer, a managed state for the whole run: which note
// is current, where the pointer was when it was asked for and where its
// window went once the page had measured it.
//
// One lock, held only to read or change these fields (and to word the
// note's texts). It is never held across a window call, an event or an
// activity line: those are handed to the GTK main thread, and the main
// thread takes this lock itself (the note commands, the hide jobs).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "os/foreground.h"

namespace corvanth {

// The note for the whole program paused.
struct PausedNote {
  bool operator==(const PausedNote&) const = default;
};
// What a note is about: the pause, or one program the user turned Corvanth
// off in (its trimmed, lower-cased name as excludedApps holds it).
using NoteAbout = std::variant<PausedNote, std::string>;

// Where the note window went and its size, physical pixels.
struct NoteRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const NoteRect&) const = default;
};

struct Notes {
  std::mutex lock;
  std::uint64_t generation = 0;      // one more for every note asked for
  std::optional<NoteAbout> current;  // none: no note
  os::Point pointer;                 // the pointer when the current note was asked for
  std::optional<NoteRect> rectangle; // set once the note is fitted and shown
};

}  // namespace corvanth
