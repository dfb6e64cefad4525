/*
 * Stands in for the real windows in tests: calls that change a window become lines of text, events
 * are kept for later checks, and state that code asks for is whatever a test put there. One mutex
 * guards the logs, the visibility, the position and the size, and the getters hand out copies, so
 * a test can look while other threads still send. The scale, open_fails and the two web process
 * handlers are not under it, so set them before threads start. Showing or hiding only leaves a
 * line; is_visible follows set_visible alone.
 */
#pragma once
// A shell that makes no windows and records every window call and every
// event sent to one, in order, as JSON text and parsed. Events may come from
// any thread.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/message.h"
#include "shell/shell.h"

namespace corvanth {

// One event to one window. The entry of raw() at the same index holds the same payload as unparsed
// text.
struct Sent {
  std::string label, event;
  Json payload;
};

class RecordingShell final : public Shell {
 public:
  std::optional<std::string> create_window(const WindowSpec&) override { return std::nullopt; }
  // Any label counts as an existing window, so code under test never takes its path for a missing
  // one.
  bool has_window(std::string_view) const override { return true; }
  void on_window_event(std::string_view, std::function<void(WindowEvent)>) override {}
  void show(std::string_view label) override { record("show " + std::string(label)); }
  void show_when_painted(std::string_view label, std::chrono::milliseconds wait) override {
    record("show " + std::string(label) + " once painted, " + std::to_string(wait.count()) + " ms at most");
  }
  void hide(std::string_view label) override { record("hide " + std::string(label)); }
  void painted(std::string_view label) override { record("painted " + std::string(label)); }
  bool focus(std::string_view label) override {
    record("focus " + std::string(label));
    return true;
  }
  // record() takes the mutex itself and std::mutex cannot be locked twice by one thread, so the
  // call has to come before the lock. There is a single position for all labels; only the log
  // tells which window was moved.
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    record("move " + std::string(label) + " " + std::to_string(x) + " " + std::to_string(y));
    std::lock_guard lock(mutex_);
    position_ = std::pair{x, y};
  }
  // Leaves a line only: outer_size keeps answering what set_outer_size last gave.
  void set_size(std::string_view label, std::int32_t width, std::int32_t height) override {
    record("resize " + std::string(label) + " " + std::to_string(width) + " " + std::to_string(height));
  }
  std::optional<std::uint64_t> native_handle(std::string_view) const override { return std::nullopt; }
  // Runs the job on the calling thread before returning, so its effects are there at once.
  void run_on_main(std::function<void()> job) override { job(); }
  bool is_visible(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return visible_.count(std::string(label)) > 0;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  void set_outer_size(std::pair<std::int32_t, std::int32_t> size) {
    std::lock_guard lock(mutex_);
    size_ = size;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  // The same point as outer_position, as if windows had no frame.
  std::optional<std::pair<std::int32_t, std::int32_t>> inner_position(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  std::optional<double> scale_factor(std::string_view) const override { return scale; }
  void begin_move_drag(std::string_view label) override { record("drag " + std::string(label)); }
  // For tests: places the window without a line in the log. std::nullopt makes the position
  // unknown again.
  void set_position(std::optional<std::pair<std::int32_t, std::int32_t>> position) {
    std::lock_guard lock(mutex_);
    position_ = position;
  }
  // Set to std::nullopt, it plays a window whose scale is not known.
  std::optional<double> scale = 1.0;
  void set_visible(std::string label, bool visible) {
    std::lock_guard lock(mutex_);
    if (visible) visible_.insert(label); else visible_.erase(label);
  }
  // Both lists grow under one lock, which keeps their indexes in step when several threads send.
  // The text is parsed before it is moved into raw_.
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(label), std::string(event), Json::parse(payload_json)});
    raw_.push_back(std::move(payload_json));
  }
  // The attempt is logged either way; with open_fails set, `failed` is called before this returns.
  void open_url(std::string_view address, std::function<void(std::string)> failed) override {
    record("open " + std::string(address));
    if (open_fails && failed) failed("no handler");
  }
  bool open_fails = false;
  void quit() override {}
  // One handler is kept: a later registration replaces the earlier one.
  void on_web_process_failed(std::function<void(std::string, os::ProcessFailure)> handler) override {
    web_process_failed_ = std::move(handler);
  }

  void on_web_process_recovered(std::function<void(std::string)> handler) override {
    web_process_recovered_ = std::move(handler);
  }

  // Plays the web engine: the process behind the page of `label` failed.
  void fail_web_process(const std::string& label, os::ProcessFailure failure) {
    if (web_process_failed_) web_process_failed_(label, failure);
  }
  // ... or answers again after it had stopped.
  void recover_web_process(const std::string& label) {
    if (web_process_recovered_) web_process_recovered_(label);
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  // "show settings", "hide settings", "focus settings", in order.
  std::vector<std::string> window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
  }
  // The messages of the "activity" lines sent so far.
  std::vector<std::string> activity() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const Sent& sent : sent_)
      if (sent.event == "activity") lines.push_back(sent.payload.value("message", ""));
    return lines;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back(std::move(call));
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::string> raw_;
  std::vector<std::string> window_calls_;
  std::function<void(std::string, os::ProcessFailure)> web_process_failed_;
  std::function<void(std::string)> web_process_recovered_;
  std::set<std::string> visible_;
  std::optional<std::pair<std::int32_t, std::int32_t>> position_;
  std::pair<std::int32_t, std::int32_t> size_{400, 640};
};

}  // namespace corvanth
