/*
 * Carries a screen snip from frozen monitors to text shown in the player. open_snip stores the
 * frames under a new generation number and has the main thread place the overlays, and
 * overlay_ready shows each one when its page reports. snip_done takes the frames out, which ends
 * the snip, and make_picture stores the cut box as `picked`, which picture_read or picture_failed
 * later consumes. These steps run on several threads and can finish late, so they compare their
 * generation with the one in the locked Snip and drop out when it has moved on.
 */
#include "snip/snip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "capture/crop.h"
#include "capture/encode.h"
#include "capture/take.h"
#include "dispatch/dispatcher.h"
#include "parallel/thread_group.h"
#include "support/base64.h"
#include "support/stage_trace.h"
#include "support/text.h"

namespace corvanth {

namespace {

// A `now` at or before `since` gives 0, because a negative count cast to an unsigned type would
// become a huge number.
std::uint64_t elapsed_ms(os::Clock::time_point since, os::Clock::time_point now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// Callers add in 64 bits and narrow here, so a sum past the range stops at the limit instead of
// wrapping: 2147483647 + 10 stays 2147483647.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::string overlay_label(std::size_t index) { return std::string(kOverlayPrefix) + std::to_string(index); }

// Starts a thread, or tells standard error that the work was lost.
void start(const SnipDesk& desk, std::function<void()> body) {
  // The exception ends here, so a caller such as snip_done returns normally even when its thread
  // could not be made.
  try {
    if (desk.start_thread) desk.start_thread(std::move(body));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CORVANTH_SNIP a snip step could not start: %s\n", error.what());
  }
}

// Runs `job` on the main thread and waits for it, a while at most: a main
// loop that has ended never answers, and a stopping program is not waited for.
void on_main_and_wait(Shell& shell, std::function<void()> job) {
  // The promise is shared with the queued job because the job may run after this function has
  // given up waiting; a promise on this stack would be gone by then.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  shell.run_on_main([job = std::move(job), done] {
    job();
    done->set_value();
  });
  // At most 100 waits of 100 ms, about 10 seconds. The short slices let a stopping thread notice
  // and leave within roughly one slice.
  for (int slice = 0; slice < 100 && !this_thread_stopping(); ++slice)
    if (finished.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return;
}

// Steps 9 to 11 of a snip, on the main thread: Esc, the overlays in monitor
// order while this snip stays the current one, then the clean-up of a snip
// that ended meanwhile. An overlay is placed and given its monitor's frozen
// picture here, and shown once its page has drawn itself afresh for this
// snip (overlay_ready), so that it never shows a box left from the last one.
void place_overlays(const SnipDesk& desk, std::uint64_t generation, const std::vector<os::Monitor>& monitors) {
  register_snip_escape(desk.hotkeys);
  Snip& snip = desk.snip;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // Asked again for every monitor, since another thread can cancel the snip while windows are
    // being made. It breaks rather than returns so that the clean-up at the end still runs.
    if (!snip_is_current(snip, generation)) break;
    const os::Monitor& monitor = monitors[i];
    const std::string label = overlay_label(i);
    if (!desk.shell.has_window(label)) {
      if (auto failure = desk.shell.create_window(overlay_spec(i, monitor))) {
        emit_activity(desk.shell, false, "", "The snip window couldn't open: " + *failure);
        // One monitor without an overlay does not stop the others from getting theirs.
        continue;
      }
    }
    // A monitor whose window failed leaves an empty label in its slot: if monitor 0 fails and
    // monitor 1 works, the list is {"", "snip-1"}. hide_snip_windows skips the empty ones.
    if (snip.overlays.size() <= i) snip.overlays.resize(i + 1);
    snip.overlays[i] = label;
    {
      std::lock_guard lock(snip.lock);
      // The frames may have been cleared since the check at the top of the loop, so the index is
      // tested again under the lock.
      if (i < snip.frames.size())
        desk.shell.set_backdrop(label, {snip.frames[i].pixels, snip.frames[i].width, snip.frames[i].height});
    }
    desk.shell.set_position(label, monitor.bounds.left, monitor.bounds.top);
    desk.shell.set_size(label, saturate(monitor.bounds.width), saturate(monitor.bounds.height));
    // Sent last, once the backdrop and the place are set. overlay_ready compares the number a page
    // reports with the current snip's.
    desk.shell.emit_to(label, "snip:open", std::to_string(generation));
  }
  trace_stage("snip-placed");
  // A cancel may have done its hiding before this job ran, and then nobody else would take down
  // these overlays or free Esc. Passing the generation leaves them alone if a newer snip is
  // already open.
  if (!snip_is_current(snip, generation)) hide_snip_windows(desk, generation);
}

// The box's picture, made off the main thread: cropped, encoded, stored as
// the picked box (unless a newer snip began meanwhile), shown in the card
// and handed to the player.
struct PickJob {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  // Size, position and scale only: snip_done clears the pixels in here, so `pixels` above is the
  // job's single hold on them.
  Frozen frame;
  PixelRect crop;
  std::uint64_t generation = 0;
  std::uint64_t frozen_ms = 0;
  std::optional<std::uint64_t> ready_ms;
  // Taken in snip_done just after the overlays are hidden; the "cropped in" time runs from here
  // until the PNG is encoded.
  os::Clock::time_point t0;
  ListedApps listed;
  PendingWindowList window_list;
};

void make_picture(const SnipDesk& desk, PickJob job) {
  const std::vector<std::uint8_t> cut = crop_pixels(*job.pixels, job.frame.width, job.crop);
  job.pixels.reset();  // the monitor's picture is gone once the box is cut out
  auto encoded = encode_png(job.crop.width, job.crop.height, cut);
  if (auto* failure = std::get_if<std::string>(&encoded)) {
    emit_activity(desk.shell, false, "", "The picture couldn't be prepared: " + *failure);
    // Nothing has been stored yet at this point, so a failed encoding leaves the Snip's picked box
    // and picture as they were.
    return;
  }
  auto png = std::make_shared<const std::vector<std::uint8_t>>(std::move(std::get<Bytes8>(encoded)));
  const std::uint64_t cropped_ms = elapsed_ms(job.t0, desk.clock.now());
  const std::string line =
      picture_ready_line(job.crop.width, job.crop.height, png->size(), job.frozen_ms, job.ready_ms, cropped_ms);
  std::string base64 = base64_encode(png->data(), png->size());

  // Box corners on the whole desktop, where a monitor can start below zero. With a monitor at x =
  // -1920, a crop left of 100 and a width of 300, left is -1820 and right is -1520.
  const std::int32_t left = saturate(std::int64_t{job.frame.x} + job.crop.left);
  const std::int32_t top = saturate(std::int64_t{job.frame.y} + job.crop.top);
  const std::int32_t right = saturate(std::int64_t{left} + job.crop.width);
  const std::int32_t bottom = saturate(std::int64_t{top} + job.crop.height);
  PrivateVerdict verdict;
  {
    std::lock_guard lock(desk.snip.lock);
    // A snip that began since owns the state now; this picture is dropped.
    if (desk.snip.generation != job.generation) return;
    // Picture, box and verdict change under one lock, so a reader cannot pair one snip's box with
    // another's picture. `picked` must be set before the card and the player are told, because
    // send_picture_to_player checks it.
    desk.snip.picture = png;
    desk.snip.picked = PickedBox{job.generation, left, bottom};
    // Without a window list or a way to judge it, the verdict is the same decided_verdict(true)
    // that open_snip starts from.
    desk.snip.verdict = job.window_list && desk.private_windows
                            ? desk.private_windows(std::move(job.window_list), {left, top, right, bottom},
                                                   std::move(job.listed))
                            : decided_verdict(true);
    verdict = desk.snip.verdict;
  }
  std::fprintf(stderr, "CORVANTH_SNIP %s\n", line.c_str());
  emit_activity(desk.shell, true, "", line);
  // The card comes first because the delivery below may wait up to two seconds for the verdict.
  if (desk.show_card_picture) desk.show_card_picture(job.generation, right, bottom);
  send_picture_to_player(desk, std::move(base64), "image/png", job.generation, std::move(verdict));
}

// Control characters of a page's text are left out of a diagnostic line,
// which is also kept short.
std::string diagnostic_text(std::string_view text) {
  std::string out;
  // The limit counts 120 bytes before any are dropped. The unsigned cast keeps UTF-8 bytes from
  // 0x80 up, which a signed char would turn negative and so lose.
  for (char c : text.substr(0, 120))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}

}  // namespace

// Each side is ordered, scaled and then rounded outwards, so partly covered pixels belong to the
// box. With x = 101, width = -20 and scale 1.5 the side runs from 81 to 101, that is 121.5 to
// 151.5, and gives pixels 121 up to 152, a width of 31.
std::optional<PixelRect> box_crop(double x, double y, double width, double height, double scale,
                                  std::uint32_t picture_width, std::uint32_t picture_height) {
  for (double value : {x, y, width, height})
    if (!std::isfinite(value)) return std::nullopt;
  // Measured without sign, because a box drawn leftwards or upwards has negative extents, and
  // before scaling, so the limit is the same on every monitor.
  if (std::fabs(width) < kSmallestBox || std::fabs(height) < kSmallestBox) return std::nullopt;
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  // One side of the box, held to the picture: [first, end) in its pixels.
  const auto side = [scale](double start, double extent, std::uint32_t most) -> std::pair<std::uint32_t, std::uint32_t> {
    const double from = extent < 0 ? start + extent : start;
    const auto held = [most](double value) {
      if (!(value > 0)) return std::uint32_t{0};  // NaN too
      // Compared before the cast, since converting a double that does not fit into 32 bits is
      // undefined. An infinite product also ends up at `most`.
      return value >= most ? most : static_cast<std::uint32_t>(value);
    };
    return {held(std::floor(from * scale)), held(std::ceil((from + std::fabs(extent)) * scale))};
  };
  const auto [left, right] = side(x, width, picture_width);
  // A box wholly beyond an edge has both ends held to that edge, for example 1920 and 1920, and is
  // refused here. This also keeps the subtraction below from wrapping.
  if (right <= left) return std::nullopt;
  const auto [top, bottom] = side(y, height, picture_height);
  if (bottom <= top) return std::nullopt;
  return PixelRect{left, top, right - left, bottom - top};
}

std::string picture_ready_line(std::uint32_t width, std::uint32_t height, std::size_t png_bytes,
                               std::uint64_t frozen_ms, std::optional<std::uint64_t> ready_ms,
                               std::uint64_t cropped_ms) {
  // The KB figure is rounded down: 3900 bytes read as 3 KB, and fewer than 1024 as 0 KB.
  return "Picture ready: " + std::to_string(width) + "\u00d7" + std::to_string(height) + " pixels, " +
         std::to_string(png_bytes / 1024) + " KB. Screen frozen in " + std::to_string(frozen_ms) + " ms, shown in " +
         (ready_ms ? std::to_string(*ready_ms) : std::string("?")) + " ms, cropped in " + std::to_string(cropped_ms) +
         " ms.";
}

std::string picture_message_json(std::uint64_t generation, std::string_view mime, std::string_view base64,
                                 bool is_private) {
  // ordered_json keeps the order of insertion, where the plain json type would sort the keys by
  // name.
  nlohmann::ordered_json json;
  json["generation"] = generation;
  json["mimeType"] = std::string(mime);
  json["base64"] = std::string(base64);
  json["private"] = is_private;
  return json.dump();
}

void make_snip_overlays(const SnipDesk& desk, const std::vector<os::Monitor>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    WindowSpec spec = overlay_spec(i, monitors[i]);
    // A window that exists is left alone, so this can be called again. Windows made here are not
    // entered in snip.overlays; place_overlays does that when a snip uses them.
    if (desk.shell.has_window(spec.label)) continue;
    if (auto failure = desk.shell.create_window(spec))
      std::fprintf(stderr, "CORVANTH_SNIP the snip window %s could not be made ahead: %s\n", spec.label.c_str(),
                   failure->c_str());
  }
}

void make_snip_overlays_later(const SnipDesk& desk) {
  // The monitors are asked on the new thread and the windows made on the main one. The desk is
  // captured by value because the caller's copy may be gone by then; what it refers to lives for
  // the whole run.
  start(desk, [desk] {
    std::vector<os::Monitor> monitors = desk.monitors.monitors();
    desk.shell.run_on_main([desk, monitors = std::move(monitors)] { make_snip_overlays(desk, monitors); });
  });
}

WindowSpec overlay_spec(std::size_t index, const os::Monitor& monitor) {
  WindowSpec spec;
  spec.label = overlay_label(index);
  spec.page = "snip.html?m=" + std::to_string(index);
  spec.title = "Corvanth screen snip";
  // A scale that is zero, negative, NaN or infinite counts as 1. A 2560 by 1440 monitor at 1.25
  // gives 2048 by 1152; place_overlays sets the physical size later.
  const double scale = monitor.scale > 0 && std::isfinite(monitor.scale) ? monitor.scale : 1.0;
  spec.width = std::max(1, static_cast<int>(monitor.bounds.width / scale));
  spec.height = std::max(1, static_cast<int>(monitor.bounds.height / scale));
  spec.decorated = false;
  spec.shadow = false;
  spec.always_on_top = true;
  spec.in_taskbar = false;
  // Its page goes on drawing while hidden, so a snip maps a frame already
  // drawn; the frozen picture is drawn by the shell under it.
  spec.kept_painted = true;
  spec.backdrop = true;
  return spec;
}

bool snip_is_current(Snip& snip, std::uint64_t generation) {
  std::lock_guard lock(snip.lock);
  // Both tests are needed: the generation keeps its value after a snip ends, and only the empty
  // frames tell that it is over.
  return !snip.frames.empty() && snip.generation == generation;
}

void open_snip(const SnipDesk& desk) {
  if (desk.wait_modifiers_released) desk.wait_modifiers_released();
  desk.clock.sleep_for(kSnipSettle);
  if (desk.hide_pill) desk.hide_pill();
  if (desk.hide_card) desk.hide_card();
  trace_stage("snip-settled");
  // Asked for before the monitors are pictured, so the list can be gathered while the pictures are
  // taken.
  PendingWindowList job = desk.window_list ? desk.window_list() : nullptr;
  // The clock starts after the wait for the keys and the settling pause, so neither counts in the
  // times reported.
  const os::Clock::time_point started = desk.clock.now();

  const std::vector<os::Monitor> monitors = desk.monitors.monitors();
  std::vector<Frozen> frames;
  frames.reserve(monitors.size());
  for (const os::Monitor& monitor : monitors) {
    const os::WorkArea& bounds = monitor.bounds;
    auto taken = picture_screen_area(desk.pictures, bounds.left, bounds.top, bounds.width, bounds.height);
    if (auto* failure = std::get_if<std::string>(&taken)) {
      emit_activity(desk.shell, false, "", "Corvanth couldn't picture the screen: " + *failure);
      // Leaves before the shared state is touched: one monitor that fails drops the whole snip,
      // and no generation number is used up.
      return;
    }
    Frozen frame;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(std::get<std::vector<std::uint8_t>>(taken)));
    frame.scale = monitor.scale;
    frame.x = bounds.left;
    frame.y = bounds.top;
    frame.width = bounds.width;
    frame.height = bounds.height;
    frames.push_back(std::move(frame));
  }
  trace_stage("snip-grabbed");

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(desk.snip.lock);
    // The new number and the new frames go in under the same lock. From here on, work still
    // running for an older snip finds its generation outdated and stops.
    generation = ++desk.snip.generation;
    desk.snip.ready_ms.reset();
    desk.snip.started = started;
    desk.snip.frozen_ms = elapsed_ms(started, desk.clock.now());
    desk.snip.picked.reset();
    desk.snip.frames = std::move(frames);
    desk.snip.picture.reset();
    desk.snip.verdict = decided_verdict(true);
    desk.snip.window_list = std::move(job);
  }
  on_main_and_wait(desk.shell, [desk, generation, monitors] { place_overlays(desk, generation, monitors); });
  // Started after the overlays are placed or the wait above has run out, so slow window making
  // does not eat into the watchdog's time. A stopping program skips both the close and the
  // message.
  start(desk, [desk, generation] {
    desk.clock.sleep_for(kSnipWatchdog);
    if (!this_thread_stopping()) snip_watchdog(desk, generation);
  });
}

std::optional<std::string> hide_snip_windows(const SnipDesk& desk, std::optional<std::uint64_t> owner) {
  if (owner) {
    std::lock_guard lock(desk.snip.lock);
    // With no frames there is no open snip to own the windows, so even an older owner may hide
    // them.
    if (!desk.snip.frames.empty() && desk.snip.generation != *owner) return std::nullopt;
  }
  std::optional<std::string> last;
  for (const std::string& label : desk.snip.overlays) {
    if (label.empty() || !desk.shell.has_window(label)) continue;
    desk.shell.hide(label);
    desk.shell.set_backdrop(label, {});  // the frozen picture is not kept
    last = label;
  }
  // Runs even when no overlay was hidden, as Esc is taken before the first overlay is placed.
  unregister_snip_escape(desk.hotkeys);
  return last;
}

void register_snip_escape(os::Hotkeys& hotkeys) {
  // Lets a snip opened over another keep the registration already there. A refusal below is only
  // logged, and the snip goes on without the shortcut.
  if (hotkeys.registered(kSnipEscapeName)) return;
  if (auto refused = hotkeys.register_hotkey(kSnipEscapeName, os::Chord{os::kEscapeKey, false, false, false}))
    std::fprintf(stderr, "CORVANTH_SNIP Esc stays with the page: %s\n", refused->detail.c_str());
}

void unregister_snip_escape(os::Hotkeys& hotkeys) {
  if (hotkeys.registered(kSnipEscapeName)) hotkeys.unregister_hotkey(kSnipEscapeName);
}

void snip_watchdog(const SnipDesk& desk, std::uint64_t generation) {
  {
    std::lock_guard lock(desk.snip.lock);
    // Nothing to do if a newer snip has begun, this one has ended, or an overlay has already
    // reported its picture.
    if (desk.snip.generation != generation || desk.snip.frames.empty() || desk.snip.ready_ms) return;
    desk.snip.window_list.reset();
    desk.snip.frames.clear();
  }
  // The lock is free by now, so a new snip may open before this job runs; the generation keeps the
  // job from hiding that snip's overlays.
  desk.shell.run_on_main([desk, generation] { hide_snip_windows(desk, generation); });
  emit_activity(desk.shell, false, "",
                "The screen snip didn't open properly, so it was closed. Press " +
                    (desk.grab_keys ? desk.grab_keys() : std::string()) + " to try again.");
}

void snip_ready(Snip& snip, os::Clock& clock) {
  std::lock_guard lock(snip.lock);
  // Every overlay's page reports, but only the first report sets the time. `started` is empty
  // until a first snip has been opened.
  if (snip.ready_ms || !snip.started) return;
  snip.ready_ms = elapsed_ms(*snip.started, clock.now());
}

void overlay_ready(const SnipDesk& desk, std::string_view overlay, std::optional<std::uint64_t> generation) {
  const auto current = snip_current(desk.snip);
  // Late reports from an older snip end here. If another thread cancels just after this check, its
  // hiding is still queued for the main thread and so follows the show below.
  if (!current || (generation && *generation != *current)) return;
  trace_stage("snip-ready");
  snip_ready(desk.snip, desk.clock);
  const auto& overlays = desk.snip.overlays;
  if (std::find(overlays.begin(), overlays.end(), overlay) == overlays.end()) return;
  const std::string label(overlay);
  desk.shell.show(label);
  trace_stage("snip-shown");
  if (desk.focus_window) desk.focus_window(label);
}

std::optional<std::uint64_t> snip_current(Snip& snip) {
  std::lock_guard lock(snip.lock);
  if (snip.frames.empty()) return std::nullopt;
  return snip.generation;
}

void snip_cancel(const SnipDesk& desk) {
  {
    std::lock_guard lock(desk.snip.lock);
    // The state is emptied before the windows are dealt with: from this moment the snip is no
    // longer current, and place_overlays stops at its next check.
    desk.snip.window_list.reset();
    desk.snip.frames.clear();
  }
  desk.shell.run_on_main([desk] {
    // The focus is handed back only if an overlay was really there to hide.
    if (auto last = hide_snip_windows(desk, std::nullopt); last && desk.return_focus) desk.return_focus(*last);
  });
}

void cancel_snip_later(const SnipDesk& desk) {
  start(desk, [desk] { snip_cancel(desk); });
}

void snip_done(const SnipDesk& desk, std::uint64_t monitor, double x, double y, double width, double height) {
  hide_snip_windows(desk, std::nullopt);
  const os::Clock::time_point t0 = desk.clock.now();
  ListedApps listed;
  {
    // The settings lock is released before the Snip lock is taken, so the two are not held
    // together here.
    std::lock_guard lock(desk.state.settings_lock);
    listed = desk.state.settings.excluded_apps;
  }
  std::vector<Frozen> frames;
  PickJob job;
  {
    std::lock_guard lock(desk.snip.lock);
    frames = std::move(desk.snip.frames);
    // A moved-from vector has no promised content, and the snip counts as ended only when this one
    // is empty, hence the explicit clear.
    desk.snip.frames.clear();
    job.generation = desk.snip.generation;
    job.frozen_ms = desk.snip.frozen_ms;
    job.ready_ms = desk.snip.ready_ms;
    job.window_list = std::move(desk.snip.window_list);
    desk.snip.window_list.reset();
  }
  // Also covers a snip that ended before the box arrived: frames is then empty, every index is out
  // of range and the box is dropped without a message.
  if (monitor >= frames.size()) return;
  const Frozen& frame = frames[static_cast<std::size_t>(monitor)];
  const auto crop = box_crop(x, y, width, height, frame.scale, frame.width, frame.height);
  // The crop relies on four bytes for each pixel, so 1920 by 1080 must hold exactly 8294400 bytes.
  // Starting the product as size_t keeps it from being computed in 32 bits.
  if (!crop || !frame.pixels || frame.pixels->size() != std::size_t{frame.width} * frame.height * 4) {
    emit_activity(desk.shell, false, "", "Nothing was picked: draw a box around the text.");
    return;
  }
  job.pixels = frame.pixels;
  job.frame = frame;
  job.frame.pixels.reset();
  job.crop = *crop;
  job.t0 = t0;
  job.listed = std::move(listed);
  // The lambda is mutable so that the job can be moved on into make_picture rather than copied.
  start(desk, [desk, job = std::move(job)]() mutable { make_picture(desk, std::move(job)); });
}

void send_picture_to_player(const SnipDesk& desk, std::string base64, std::string_view mime, std::uint64_t generation,
                            PrivateVerdict verdict) {
  // Any answer other than a clear No is sent as private. The wait comes before the lock is taken,
  // and the box is checked afterwards because it may have been read, forgotten or replaced
  // meanwhile.
  const bool is_private = wait_verdict(verdict, kPictureVerdictWait) != VerdictAnswer::No;
  {
    std::lock_guard lock(desk.snip.lock);
    if (!desk.snip.picked || desk.snip.picked->generation != generation) return;
  }
  desk.shell.emit_to("player", "player:picture", picture_message_json(generation, mime, base64, is_private));
}

void picture_read(const SnipDesk& desk, std::uint64_t generation, std::string_view text) {
  PickedBox box;
  PrivateVerdict verdict;
  {
    std::lock_guard lock(desk.snip.lock);
    if (!desk.snip.picked || desk.snip.picked->generation != generation) return;
    // Box and verdict are copied out first, since the state is emptied here and hiding the card
    // below forgets the picked box as well. A second call for the same generation then finds
    // nothing and returns.
    box = *desk.snip.picked;
    desk.snip.picked.reset();
    desk.snip.picture.reset();
    verdict = desk.snip.verdict;
  }
  std::size_t characters = 0;
  // next_scalar moves `at` forward, so the count is of characters and not bytes: "é" in UTF-8 is
  // two bytes but counts once.
  for (std::size_t at = 0; at < text.size(); ++characters) next_scalar(text, at);
  std::fprintf(stderr, "CORVANTH_SNIP Text read: %zu characters\n", characters);
  if (desk.hide_card) desk.hide_card();
  if (desk.show_player)
    desk.show_player(make_show_text(std::string(text), "", "", std::nullopt, std::move(verdict)), box.left, box.bottom);
}

void picture_failed(const SnipDesk& desk, std::uint64_t generation, std::string_view code, std::string_view message) {
  {
    std::lock_guard lock(desk.snip.lock);
    if (!desk.snip.picked || desk.snip.picked->generation != generation) return;
    // Only the box is forgotten. The PNG stays, so the "picture" path goes on answering until the
    // next snip opens.
    desk.snip.picked.reset();
  }
  std::fprintf(stderr, "CORVANTH_SNIP Reading stopped: %s\n", diagnostic_text(code).c_str());
  if (desk.shell.has_window("card"))
    desk.shell.emit_to("card", "card:error",
                       nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void forget_picked(Snip& snip) {
  std::lock_guard lock(snip.lock);
  // A delivery still waiting for its verdict finds no box afterwards and sends nothing; a late
  // picture_read or picture_failed is ignored in the same way.
  snip.picked.reset();
}

// Each handler keeps its own copy of the desk, so the one passed in need not outlive this call.
void install_snip_commands(Dispatcher& dispatcher, SnipDesk desk) {
  dispatcher.set_body("snip_ready", [desk](const Call& call) {
    const Json& generation = call.arg("generation");
    overlay_ready(desk, call.window,
                  generation.is_null() ? std::nullopt : std::optional<std::uint64_t>(generation.get<std::uint64_t>()));
    return Answer::ok();
  });
  dispatcher.set_body("snip_current", [desk](const Call&) {
    auto current = snip_current(desk.snip);
    // With no snip open the answer carries no value, which a page can tell apart from a generation
    // number.
    return current ? Answer::ok(*current) : Answer::ok();
  });
  dispatcher.set_body("snip_cancel", [desk](const Call&) {
    snip_cancel(desk);
    return Answer::ok();
  });
  dispatcher.set_body("snip_done", [desk](const Call& call) {
    snip_done(desk, call.arg("monitor").get<std::uint64_t>(), call.arg("x").get<double>(), call.arg("y").get<double>(),
              call.arg("width").get<double>(), call.arg("height").get<double>());
    return Answer::ok();
  });
  dispatcher.set_body("picture_read", [desk](const Call& call) {
    picture_read(desk, call.arg("generation").get<std::uint64_t>(), call.arg("text").get<std::string>());
    return Answer::ok();
  });
  dispatcher.set_body("picture_failed", [desk](const Call& call) {
    picture_failed(desk, call.arg("generation").get<std::uint64_t>(), call.arg("code").get<std::string>(),
                   call.arg("message").get<std::string>());
    return Answer::ok();
  });
}

}  // namespace corvanth
