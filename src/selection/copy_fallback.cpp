#include "selection/copy_fallback.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "support/white_space.h"
#include "support/stage_trace.h"

namespace corvanth::selection {

using namespace std::chrono_literals;

bool wait_modifiers_released(os::Keyboard& keyboard, os::Clock& clock) {
  const auto deadline = clock.now() + 1500ms;
  for (;;) {
    const bool held = keyboard.any_down({os::vk::Control, os::vk::Menu, os::vk::Shift, os::vk::LeftWin,
                                         os::vk::RightWin}) ||
                      keyboard.shortcut_key_held();
    if (!held) return true;
    if (clock.now() > deadline) return false;
    // The keys are let go a moment after the shortcut fired; the copy waits on it.
    clock.sleep_for(5ms);
  }
}

void send_ctrl_key(os::Keyboard& keyboard, std::uint16_t key) {
  keyboard.send({{os::vk::Control, false}, {key, false}, {key, true}, {os::vk::Control, true}});
}

namespace {

void send_copy_keys(os::Keyboard& keyboard, bool terminal) {
  if (!terminal) {
    send_ctrl_key(keyboard, os::vk::C);
    return;
  }
  keyboard.send({{os::vk::Control, false},
                 {os::vk::Shift, false},
                 {os::vk::C, false},
                 {os::vk::C, true},
                 {os::vk::Shift, true},
                 {os::vk::Control, true}});
}

// Drops a character cut in two at the end of a prefix: an incomplete UTF-8
// sequence (X11) or an odd byte and a lone leading surrogate (UTF-16LE).
void drop_cut_character(os::ClipboardRules rules, std::string& bytes) {
  if (rules == os::ClipboardRules::X11) {
    std::size_t start = bytes.size();
    // Back to the lead byte of the last sequence, at most 3 bytes away.
    while (start > 0 && bytes.size() - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
      --start;
    }
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (bytes.size() - (start - 1) < length) bytes.resize(start - 1);
    return;
  }
  bytes.resize(bytes.size() & ~std::size_t{1});
  if (bytes.size() >= 2) {
    const auto high = static_cast<unsigned char>(bytes[bytes.size() - 1]);
    if (high >= 0xD8 && high <= 0xDB) bytes.resize(bytes.size() - 2);
  }
}

}  // namespace

namespace {

// The text format's first `max` bytes, decoded; `longer` when it went on.
std::optional<std::string> read_text_start(os::Clipboard& clipboard, std::size_t max, bool& longer) {
  os::ClipboardRead read = clipboard.read_prefix(clipboard.text_format(), max);
  if (read.outcome != os::ClipboardRead::Outcome::Read) return std::nullopt;
  longer = read.longer;
  if (read.longer) drop_cut_character(clipboard.rules(), read.bytes);
  return decode_clipboard_text(clipboard.rules(), read.bytes);
}

}  // namespace

std::optional<std::string> read_copied_text(os::Clipboard& clipboard, std::size_t keep_bytes, bool* whole) {
  bool longer = false;
  auto text = read_text_start(clipboard, keep_bytes, longer);
  // A start of only white space says nothing of what follows: read on, as
  // far as a run of white space is believed.
  if (text && longer && trim_white_space(*text).empty()) {
    text = read_text_start(clipboard, keep_bytes + kCopyWhiteSpaceBytes, longer);
  }
  if (whole) *whole = !longer;
  return text;
}

namespace {

// The clipboard's text (its start, see kCopyTextBytes), read under a fresh
// open; nothing when it does not open or holds no text.
std::optional<std::string> read_clipboard_text(os::Clipboard& clipboard, os::Clock& clock, bool* whole = nullptr) {
  if (!open_clipboard(clipboard, clock)) return std::nullopt;
  auto text = read_copied_text(clipboard, kCopyTextBytes, whole);
  clipboard.close();
  return text;
}

// Where the wait for the copy stands: the number before the keys, the last
// number seen and when it came.
struct CopyWait {
  std::uint32_t first = 0;
  std::uint32_t last_seen = 0;
  std::chrono::steady_clock::time_point last_change;
  std::chrono::steady_clock::time_point deadline;

  bool changed() const { return last_seen != first; }
  // Takes in the clipboard's number now.
  void look(os::Clipboard& clipboard, os::Clock& clock) {
    const std::uint32_t number = clipboard.sequence_number();
    if (number == last_seen) return;
    if (last_seen == first) trace_stage("copy-changed");
    last_change = clock.now();
    last_seen = number;
  }
};

// Waits for the application to answer the copy: until the clipboard changed
// and has stayed put for 20 ms with text on it, or the 400 ms deadline.
void wait_for_copy(os::Clipboard& clipboard, os::Clock& clock, CopyWait& wait) {
  for (;;) {
    wait.look(clipboard, clock);
    const auto now = clock.now();
    if (wait.changed() && now - wait.last_change >= 20ms && clipboard.is_format_available(clipboard.text_format())) return;
    if (now > wait.deadline) return;
    // Till the copy comes, look often; once it came, sleep to the end of its
    // 20 ms (a change seen after that starts the 20 ms again).
    auto step = std::chrono::milliseconds(2);
    if (wait.changed()) step = std::max(step, std::chrono::ceil<std::chrono::milliseconds>(20ms - (now - wait.last_change)));
    clock.sleep_for(step);
  }
}

// Waits for the copy's first text: read as soon as the clipboard changed
// with text on it. Nothing at the deadline, or when the read failed.
std::optional<std::string> wait_for_first_text(os::Clipboard& clipboard, os::Clock& clock, CopyWait& wait,
                                               std::uint32_t& read_at, bool& whole) {
  for (;;) {
    wait.look(clipboard, clock);
    if (wait.changed() && clipboard.is_format_available(clipboard.text_format())) {
      read_at = wait.last_seen;
      return read_clipboard_text(clipboard, clock, &whole);
    }
    if (clock.now() > wait.deadline) return std::nullopt;
    clock.sleep_for(2ms);
  }
}

// After a copy that never came: whether it lands after all within the
// late-copy guard's time.
bool late_copy_landed(os::Clipboard& clipboard, os::Clock& clock, std::uint32_t first) {
  const auto deadline = clock.now() + kLateCopyGuard;
  while (clock.now() < deadline) {
    clock.sleep_for(10ms);
    if (clipboard.sequence_number() != first) return true;
  }
  return false;
}

}  // namespace

struct CopyEnd::State {
  CopyServices services;
  CopyTarget target;
  std::unique_lock<std::mutex> lock;
  ClipboardSnapshot snapshot;
  CopyWait wait;
  std::uint32_t read_at = 0;  // the number the first text was read under
  bool finished = false;
  bool text_came = true;  // false: the copy never came, only the late-copy guard is left
  std::string text;       // the first text, as read
  bool whole = false;     // that was all of it
};

CopyEnd::CopyEnd(std::unique_ptr<State> state) : state_(std::move(state)) {}

CopyEnd::~CopyEnd() {
  if (!state_->finished) finish();
}

bool CopyEnd::text_came() const { return state_->text_came; }

namespace {

// The user's clipboard goes back only when something replaced it. When it
// is as the snapshot found it (the sequence number never moved: same owner,
// same contents), putting it back would only take it from its real owner
// (on X11 the contents would then vanish with us) and add formats and
// markers to a clipboard nobody touched, so the snapshot is dropped. An
// application that copies just after the deadline is still waited for,
// for the late-copy guard's time, and its copy is undone. `copied` is the
// text read (`whole`: all of it), which the application may put back when
// it is activated later.
void put_back(const CopyServices& services, const CopyTarget& target, ClipboardSnapshot snapshot,
              std::uint32_t first, const std::string* copied = nullptr, bool whole = false) {
  auto& clipboard = services.clipboard;
  auto& clock = services.clock;
  const bool changed = clipboard.sequence_number() != first || late_copy_landed(clipboard, clock, first);
  if (!changed) return;
  if (!restore_clipboard(clipboard, clock, std::move(snapshot))) {
    if (services.report) services.report("copy_fallback_restore", "the clipboard stayed busy after the copy");
  } else if (target.process != 0) {
    // An application that answers later still, or twice, would overwrite
    // what was just put back; one that takes the clipboard back with its
    // last copy whenever it is activated would do so when the player hands
    // the focus back, and each time after.
    clipboard.keep_restored(target.process, kLateCopyGuard);
    if (copied) clipboard.keep_restored_from_retakes(target.process, target.window, *copied, whole, kLateCopyGuard);
  }
  trace_stage("copy-restored");
}

}  // namespace

CopyEnd::Outcome CopyEnd::finish() {
  State& s = *state_;
  if (s.finished) return {};
  s.finished = true;
  Outcome outcome;
  if (!s.text_came) {
    put_back(s.services, s.target, std::move(s.snapshot), s.wait.first);
    s.lock.unlock();
    return outcome;
  }
  // On X11 a clipboard manager keeps whatever stays on CLIPBOARD longer than
  // a few milliseconds (copyq, anything that lasts 10 ms), so the user's
  // clipboard goes back at once instead of after the wait for a second
  // change: an X11 owner hands over all its targets in one change, and the
  // late-copy guard takes the clipboard back from a second copy.
  if (s.services.clipboard.rules() != os::ClipboardRules::X11) {
    wait_for_copy(s.services.clipboard, s.services.clock, s.wait);
    if (s.wait.last_seen != s.read_at) {
      // The application changed the clipboard again after the first text
      // was read: the text is what it holds now.
      trace_stage("copy-settled");
      bool whole = false;
      auto text = read_clipboard_text(s.services.clipboard, s.services.clock, &whole);
      outcome.after = text ? After::Changed : After::Lost;
      if (text) {
        outcome.text = std::move(*text);
        s.text = outcome.text;
        s.whole = whole;
      } else {
        s.text.clear();
      }
    }
  }
  put_back(s.services, s.target, std::move(s.snapshot), s.wait.first, s.text.empty() ? nullptr : &s.text, s.whole);
  s.lock.unlock();
  return outcome;
}

std::variant<EarlyCopy, CaptureProblem> copy_fallback_early(const CopyServices& services, const CopyTarget& target) {
  auto& clipboard = services.clipboard;
  auto& clock = services.clock;
  if (!wait_modifiers_released(services.keyboard, clock)) return CaptureProblem::Nothing;

  trace_stage("copy-keys-up");
  std::unique_lock lock(CLIPBOARD_LOCK);
  auto snapshot = snapshot_clipboard(clipboard, clock, true);
  if (auto* problem = std::get_if<CaptureProblem>(&snapshot)) return *problem;

  trace_stage("copy-snapshot");
  CopyWait wait;
  wait.first = wait.last_seen = clipboard.sequence_number();
  send_copy_keys(services.keyboard, target.terminal);
  trace_stage("copy-sent");
  wait.last_change = clock.now();
  wait.deadline = wait.last_change + 400ms;
  std::uint32_t read_at = 0;
  bool whole = false;
  const auto end = [&](bool text_came, std::string text) {
    auto state = std::unique_ptr<CopyEnd::State>(
        new CopyEnd::State{services, target, std::move(lock), std::get<ClipboardSnapshot>(std::move(snapshot)), wait,
                           read_at, false, text_came, std::move(text), whole});
    return std::unique_ptr<CopyEnd>(new CopyEnd(std::move(state)));
  };
  if (auto text = wait_for_first_text(clipboard, clock, wait, read_at, whole)) {
    trace_stage("copy-read");
    auto copy_end = end(true, *text);
    return EarlyCopy{std::move(*text), std::move(copy_end)};
  }
  if (!wait.changed()) {
    trace_stage("copy-read");
    // Nothing came: the answer is given now, and the late-copy guard goes
    // on in the end, which keeps the clipboard lock and the user's clipboard.
    return EarlyCopy{{}, end(false, {}), true};
  }
  // No text came in time (or it would not read): at the deadline a changed
  // clipboard is read once more, whatever it says it holds.
  std::optional<std::string> text = read_clipboard_text(clipboard, clock, &whole);
  trace_stage("copy-read");
  put_back(services, target, std::get<ClipboardSnapshot>(std::move(snapshot)), wait.first, text ? &*text : nullptr,
           whole);
  if (!text) return CaptureProblem::Nothing;
  return EarlyCopy{std::move(*text), nullptr};
}

std::variant<std::string, CaptureProblem> copy_fallback(const CopyServices& services, const CopyTarget& target) {
  auto early = copy_fallback_early(services, target);
  if (auto* problem = std::get_if<CaptureProblem>(&early)) return *problem;
  auto& copy = std::get<EarlyCopy>(early);
  if (copy.nothing) {
    copy.end->finish();
    return CaptureProblem::Nothing;
  }
  if (!copy.end) return std::move(copy.text);
  CopyEnd::Outcome outcome = copy.end->finish();
  switch (outcome.after) {
    case CopyEnd::After::Same: return std::move(copy.text);
    case CopyEnd::After::Changed: return std::move(outcome.text);
    case CopyEnd::After::Lost: break;
  }
  return CaptureProblem::Nothing;
}

}  // namespace corvanth::selection
