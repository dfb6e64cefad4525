#pragma once
// The screen snip: every monitor frozen at once, one overlay window per
// monitor ("snip-{i}") showing its frozen picture at that monitor's own
// scale, the Esc shortcut while a snip is open, the watchdog that closes a
// snip whose overlays never showed their picture, the box the user drew
// turned into a PNG, shown in the card and handed to the player window,
// whose host has its text read.
//
// Threads: open_snip runs on a thread of its own; the watchdog, an Esc
// cancel, the picked box's cropping and encoding and its delivery to the
// player each get one too. The commands run on the main thread. Every
// overlay and the Esc registration are touched on the main thread only, so
// that what an older snip does to them is ordered with what a newer one
// does. The Snip lock is held for look-ups and updates only: never across a
// window operation, a wait, a crop or an encoding.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/picture.h"
#include "os/clock.h"
#include "os/hotkeys.h"
#include "os/monitors.h"
#include "os/pictures.h"
#include "parallel/later_thread.h"
#include "player/show.h"
#include "private_window/verdicts.h"
#include "settings/app_state.h"
#include "shell/shell.h"

namespace corvanth {

class Dispatcher;

// One monitor's frozen picture; the pixels are shared with the "freeze"
// answers that are being sent, so releasing a snip never waits for them.
struct Frozen {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // width x height x 4, rows top-down
  double scale = 1.0;  // physical pixels per logical pixel
  std::int32_t x = 0;  // the monitor's top-left corner, physical pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;  // the monitor's full size, physical pixels
  std::uint32_t height = 0;
};

// The box last picked: its snip and its bottom-left corner on the screen.
struct PickedBox {
  std::uint64_t generation = 0;
  std::int32_t left = 0;
  std::int32_t bottom = 0;
  bool operator==(const PickedBox&) const = default;
};

// The snip's managed state, behind one lock.
struct Snip {
  std::mutex lock;
  std::uint64_t generation = 0;  // the latest snip's number; only grows
  std::vector<Frozen> frames;    // a snip is open exactly while this is not empty
  std::optional<os::Clock::time_point> started;
  std::uint64_t frozen_ms = 0;  // from started until every monitor was pictured
  std::optional<std::uint64_t> ready_ms;  // from started until the first overlay showed its picture
  std::optional<PickedBox> picked;
  std::shared_ptr<const std::vector<std::uint8_t>> picture;  // the picked box as PNG
  PrivateVerdict verdict = decided_verdict(true);
  PendingWindowList window_list;  // gathered since the snip opened; null: none

  // Main thread only: the overlay windows built so far, by monitor index.
  std::vector<std::string> overlays;
};

inline constexpr std::string_view kSnipEscapeName = "snip-escape";
inline constexpr std::string_view kOverlayPrefix = "snip-";
inline constexpr std::chrono::milliseconds kSnipSettle{60};
inline constexpr std::chrono::seconds kSnipWatchdog{5};
inline constexpr std::chrono::milliseconds kPictureVerdictWait{2000};
// Boxes smaller than this either way, in logical pixels, pick nothing.
inline constexpr double kSmallestBox = 6;

// What the snip acts through. Every reference lives for the whole run.
struct SnipDesk {
  Snip& snip;
  AppState& state;
  Shell& shell;
  os::Monitors& monitors;
  os::ScreenPictures& pictures;
  os::Hotkeys& hotkeys;
  os::Clock& clock;
  // Waits until Ctrl, Alt, Shift and the Windows keys are up (1.5 s at most).
  std::function<bool()> wait_modifiers_released;
  // The list of top-level windows, gathered on a later thread; null: none.
  std::function<PendingWindowList()> window_list;
  // The private-window verdict of what lies under a box.
  std::function<PrivateVerdict(PendingWindowList, os::ScreenRect, ListedApps)> private_windows;
  std::function<void()> hide_pill;  // quietly, no reason counted
  std::function<void()> hide_card;  // which also forgets the picked box
  std::function<void(std::uint64_t generation, std::int32_t x, std::int32_t y)> show_card_picture;
  std::function<void(std::string_view label)> focus_window;
  std::function<void(std::string_view label)> return_focus;  // pressed elsewhere: false
  std::function<void(ShowText show, std::int32_t x, std::int32_t y)> show_player;
  std::function<std::string()> grab_keys;  // "Ctrl+Alt+G"
  // Starts an unnamed thread; one that cannot start loses its work.
  ThreadStarter start_thread;
};

// A box drawn on an overlay (logical pixels from its top-left corner, the
// extents signed: end minus start) as the rectangle of the monitor's
// picture it covers; nothing when it is refused: smaller than 6 logical
// pixels either way, not a finite number, a bad scale, or nothing left
// once held to the picture.
std::optional<PixelRect> box_crop(double x, double y, double width, double height, double scale,
                                  std::uint32_t picture_width, std::uint32_t picture_height);

// "Picture ready: 120×40 pixels, 3 KB. Screen frozen in 4 ms, shown in 95 ms, cropped in 2 ms."
std::string picture_ready_line(std::uint32_t width, std::uint32_t height, std::size_t png_bytes,
                               std::uint64_t frozen_ms, std::optional<std::uint64_t> ready_ms,
                               std::uint64_t cropped_ms);

// "player:picture": {generation, mimeType, base64, private}, in that order.
std::string picture_message_json(std::uint64_t generation, std::string_view mime, std::string_view base64,
                                 bool is_private);

// The overlay of monitor i: hidden, frameless, above other windows, out of
// the taskbar, covering the monitor (logical size given at its scale).
WindowSpec overlay_spec(std::size_t index, const os::Monitor& monitor);

// Main thread. Makes the overlay of each monitor that has none yet, hidden
// and small, with its page loaded: a snip then only places and shows them.
void make_snip_overlays(const SnipDesk& desk, const std::vector<os::Monitor>& monitors);
// The same for the monitors there are now, asked on a thread of its own.
void make_snip_overlays_later(const SnipDesk& desk);

// Opens a snip: waits for the modifiers, hides the pill and the card,
// pictures every monitor, swaps the state, takes Esc, places one overlay
// per monitor and hands it the snip, and starts the watchdog. Its own
// thread. Each overlay shows once its page has the picture (overlay_ready).
void open_snip(const SnipDesk& desk);
// A snip is open and it is this one.
bool snip_is_current(Snip& snip, std::uint64_t generation);
// Main thread. Hides every overlay and frees Esc, unless a snip newer than
// `owner` is open (the overlays and Esc are that snip's now); no owner hides
// whatever there is. Answers the last overlay hidden.
std::optional<std::string> hide_snip_windows(const SnipDesk& desk, std::optional<std::uint64_t> owner);
// Main thread.
void register_snip_escape(os::Hotkeys& hotkeys);
void unregister_snip_escape(os::Hotkeys& hotkeys);
// The watchdog's body, once its 5 s are up.
void snip_watchdog(const SnipDesk& desk, std::uint64_t generation);

// The commands' bodies.
void snip_ready(Snip& snip, os::Clock& clock);
// Main thread. The page of `overlay` has the picture of snip `generation`
// (none: the current one): the first such counts as the snip shown, and
// the overlay is shown and focused while that snip is open and the overlay
// is one of its own.
void overlay_ready(const SnipDesk& desk, std::string_view overlay, std::optional<std::uint64_t> generation);
std::optional<std::uint64_t> snip_current(Snip& snip);
// Ends whatever snip is open and hands the focus back.
void snip_cancel(const SnipDesk& desk);
// The same on a thread of its own (the Esc shortcut).
void cancel_snip_later(const SnipDesk& desk);
// The box drawn on monitor `monitor`'s overlay. Ends the snip at once; the
// crop, the PNG, the card and the delivery follow on a thread of their own.
void snip_done(const SnipDesk& desk, std::uint64_t monitor, double x, double y, double width, double height);
void picture_read(const SnipDesk& desk, std::uint64_t generation, std::string_view text);
void picture_failed(const SnipDesk& desk, std::uint64_t generation, std::string_view code, std::string_view message);
// Hands a picked picture to the player window once its verdict is known
// (2 s at most), while its box is still the picked one.
void send_picture_to_player(const SnipDesk& desk, std::string base64, std::string_view mime, std::uint64_t generation,
                            PrivateVerdict verdict);
// The card went away: the picked box's picture no longer goes to the player.
void forget_picked(Snip& snip);

void install_snip_commands(Dispatcher& dispatcher, SnipDesk desk);

}  // namespace corvanth
