#pragma once
// The shell-owned singletons put in place at start, in their fixed order.
// Each type grows with the module that owns it; until that module lands, a
// type holds only what the program already uses of it.
#include <atomic>

namespace corvanth {

struct Updates {
  // Set by every user action that counts as use; never cleared during a run.
  std::atomic<bool> used{false};
};
struct Live {};         // shortcuts held elsewhere and the tray items naming them
struct Auth {};         // the sign-in session
struct NoticeCache {};  // the last privacy notice
struct Snip {};         // the screen snip
struct Tray {};         // the tray's pause item and icon
struct Notes {};        // the note near the pointer
struct Session {};      // Ask's window list

struct ManagedStates {
  Updates updates;
  Live live;
  Auth auth;
  NoticeCache notice_cache;
  Snip snip;
  Tray tray;
  Notes notes;
  Session session;
};

}  // namespace corvanth
