/*
 * Operations that change a window append one line to a shared log through note(), while queries
 * answer from maps and sets the test fills. The two sides are not linked: show() does not make
 * is_visible() true, and set_size() does not change outer_size(). note() takes the mutex itself
 * and the mutex is not recursive, so methods call it before locking or without locking at all.
 * Jobs and failure callbacks run on the calling thread with no lock held, so they may call back
 * into the shell.
 */
#pragma once
// A shell for tests: windows by label with the native handle the test gives
// them, and a log of every window operation in the order asked
// ("size pill 165x45", "position pill 1625,514", "focus player").
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace corvanth::fake {

class FakeShell final : public Shell {
 public:
  std::optional<std::string> create_window(const WindowSpec& spec) override {
    std::lock_guard lock(lock_);
    // emplace leaves an existing entry alone, so a native handle the test set beforehand survives
    // the creation. The spec is still added to created each time, even for a label already known.
    handles.emplace(spec.label, std::nullopt);
    created.push_back(spec);
    return std::nullopt;
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(lock_);
    return handles.find(label) != handles.end();
  }
  // The handler is dropped, so no window event ever reaches the program through this shell.
  void on_window_event(std::string_view, std::function<void(WindowEvent)>) override {}
  void show(std::string_view label) override { note("show " + std::string(label)); }
  void hide(std::string_view label) override { note("hide " + std::string(label)); }
  void set_backdrop(std::string_view label, Backdrop picture) override {
    // A picture with pixels is logged by its size, as "backdrop pill 320x200", and one without as
    // "backdrop pill none".
    note("backdrop " + std::string(label) + " " +
         (picture.pixels ? std::to_string(picture.width) + "x" + std::to_string(picture.height) : "none"));
  }
  bool focus(std::string_view label) override {
    // Logged before the answer is chosen, so a refused request shows in the log as well. With
    // focus_answers holding false then true, the first call fails, the second succeeds, and later
    // ones succeed by default.
    note("focus " + std::string(label));
    std::lock_guard lock(lock_);
    if (focus_answers.empty()) return true;
    const bool answer = focus_answers.front();
    focus_answers.pop_front();
    return answer;
  }
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    note("position " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void set_size(std::string_view label, std::int32_t width, std::int32_t height) override {
    note("size " + std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::optional<std::uint64_t> native_handle(std::string_view label) const override {
    std::lock_guard lock(lock_);
    auto it = handles.find(label);
    // An unknown label and a window without a handle both answer nullopt; has_window() tells them
    // apart.
    return it == handles.end() ? std::nullopt : it->second;
  }
  // Runs the job before returning, so its effects are in place when the caller goes on.
  void run_on_main(std::function<void()> job) override { job(); }
  bool is_visible(std::string_view label) const override {
    std::lock_guard lock(lock_);
    return visible.find(label) != visible.end();
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size(std::string_view label) const override {
    std::lock_guard lock(lock_);
    auto it = outer_sizes.find(label);
    if (it == outer_sizes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> inner_position(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<double> scale_factor(std::string_view) const override { return std::nullopt; }
  void begin_move_drag(std::string_view label) override { note("drag " + std::string(label)); }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    note("emit " + std::string(label) + " " + std::string(event) + " " + payload);
  }
  void open_url(std::string_view address, std::function<void(std::string)> failed) override {
    note("open " + std::string(address));
    // The callback fires before open_url() returns, and an empty one is skipped rather than
    // called.
    if (open_fails && failed) failed("no handler");
  }
  bool open_fails = false;
  void quit() override { note("quit"); }

  std::vector<std::string> taken_log() {
    std::lock_guard lock(lock_);
    // Hands over the lines and leaves the log empty, so each call gives only what happened since
    // the one before.
    return std::exchange(log, {});
  }

  // Set by the test before use.
  std::map<std::string, std::optional<std::uint64_t>, std::less<>> handles;
  std::deque<bool> focus_answers;  // of the next focus requests; true when empty
  std::map<std::string, std::pair<std::int32_t, std::int32_t>, std::less<>> outer_sizes;  // none: unknown
  std::vector<WindowSpec> created;  // every window made, in order
  std::set<std::string, std::less<>> visible;  // the windows is_visible answers true for

 private:
  void note(std::string line) {
    std::lock_guard lock(lock_);
    log.push_back(std::move(line));
  }

  mutable std::mutex lock_;
  std::vector<std::string> log;
};

}  // namespace corvanth::fake
