#include "selection/watcher.h"

#include <system_error>

#include "os/thread_name.h"
#include "selection/read_lock.h"

namespace corvanth::selection {

namespace {

std::jthread start_watcher_thread(const WatcherParts& parts, std::function<void(std::stop_token)> body) {
  if (parts.start_thread) return parts.start_thread(std::move(body));
  return std::jthread(std::move(body));
}

}  // namespace

// When the second thread cannot start, the first (a member already made) is
// stopped and joined as the constructor unwinds.
SelectionWatcher::SelectionWatcher(WatcherParts parts)
    : parts_(std::move(parts)),
      settle_thread_(start_watcher_thread(parts_, [this](std::stop_token stop) { settle_worker_main(stop); })),
      selection_thread_(start_watcher_thread(parts_, [this](std::stop_token stop) { selection_thread_main(stop); })) {}

SelectionWatcher::~SelectionWatcher() {
  selection_thread_.request_stop();
  settle_thread_.request_stop();
  selection_thread_ = {};
  settle_thread_ = {};
}

void SelectionWatcher::send_input_event(const os::RawInput& input) {
  {
    std::lock_guard lock(raw_lock_);
    if (raw_.size() >= kRawQueueLimit) return;
    raw_.push_back(input);
  }
  raw_ready_.notify_one();
}

void SelectionWatcher::send(WatchEvent event) {
  if (parts_.consumer) parts_.consumer(std::move(event));
}

void SelectionWatcher::selection_thread_main(std::stop_token stop) {
  os::name_this_thread("corvanth-selection");
  for (;;) {
    os::RawInput input;
    {
      std::unique_lock lock(raw_lock_);
      if (!raw_ready_.wait(lock, stop, [&] { return !raw_.empty(); })) return;
      input = raw_.front();
      raw_.pop_front();
    }
    on_raw(input);
  }
}

void SelectionWatcher::on_raw(const os::RawInput& input) {
  switch (input.kind) {
    case os::RawKind::LeftDown:
      send({WatchEvent::Kind::LeftPressed, input.point, std::nullopt});
      note_left_press(gestures_, input.point);
      return;
    case os::RawKind::OtherDown:
      send({WatchEvent::Kind::OtherPressed, input.point, std::nullopt});
      return;
    case os::RawKind::Key:
      send({WatchEvent::Kind::KeyPressed, {}, std::nullopt});
      return;
    case os::RawKind::Wheel:
      send({WatchEvent::Kind::Scrolled, {}, std::nullopt});
      return;
    case os::RawKind::LeftUp:
      break;
  }
  const Release release = classify_release(gestures_, input.point, input.time_ms, parts_.double_click);
  if (!release.gesture() && parts_.forget_copy) parts_.forget_copy();
  const std::uint64_t generation = release_generation_.fetch_add(1) + 1;
  // Each release waits the delay current at its release.
  const std::uint64_t delay = parts_.live_delay_ms ? parts_.live_delay_ms->load() : 0;
  SettleJob job{generation, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), release.gesture(),
                input.space_held};
  {
    std::lock_guard lock(settle_lock_);
    pending_ = job;  // a waiting older release is not read
  }
  settle_ready_.notify_one();
}

void SelectionWatcher::settle_worker_main(std::stop_token stop) {
  os::name_this_thread("corvanth-settle");
  std::unique_lock lock(settle_lock_);
  for (;;) {
    if (!settle_ready_.wait(lock, stop, [&] { return pending_.has_value(); })) return;
    const SettleJob job = *pending_;
    // Woken early by a newer release (or a stop): start over with what is pending.
    if (settle_ready_.wait_until(lock, stop, job.due, [&] { return pending_->generation != job.generation; })) continue;
    if (stop.stop_requested()) return;
    pending_.reset();
    if (release_generation_.load() != job.generation) continue;
    lock.unlock();
    settle_and_read(job);
    lock.lock();
  }
}

void SelectionWatcher::settle_and_read(const SettleJob& job) {
  std::optional<Selection> found;
  {
    std::lock_guard read(read_lock());
    if (parts_.read) {
      auto answer = parts_.read(job.gesture, job.space_held);
      // A failed read (too big, too slow) says nothing.
      if (auto* selection = std::get_if<Selection>(&answer)) found = std::move(*selection);
    }
  }
  if (found) send({WatchEvent::Kind::Selected, {}, std::move(found)});
}

namespace {

// The sending end the hooks use: set once, emptied at the program's end.
struct RawInputSender {
  std::mutex lock;
  bool set = false;
  std::unique_ptr<SelectionWatcher> watcher;
};

RawInputSender& raw_input_sender() {
  static RawInputSender* sender = new RawInputSender;  // lives past every static destructor: hooks may still fire
  return *sender;
}

}  // namespace

void send_input_event(const os::RawInput& input) {
  RawInputSender& sender = raw_input_sender();
  std::lock_guard lock(sender.lock);
  if (sender.watcher) sender.watcher->send_input_event(input);
}

std::optional<std::string> start_selection_watcher(os::InputHooks& hooks, WatcherParts parts) {
  RawInputSender& sender = raw_input_sender();
  {
    std::lock_guard lock(sender.lock);
    if (sender.set) return "Already watching.";
    sender.set = true;
    try {
      sender.watcher = std::make_unique<SelectionWatcher>(std::move(parts));
    } catch (const std::system_error& error) {
      return std::string(error.what());  // the hooks are not started: nothing would hear them
    }
  }
  auto failure = hooks.start([](const os::RawInput& input) { send_input_event(input); });
  if (failure) {
    std::unique_ptr<SelectionWatcher> gone;
    {
      std::lock_guard lock(sender.lock);
      gone = std::move(sender.watcher);
    }
  }
  return failure;
}

void stop_selection_watcher() {
  std::unique_ptr<SelectionWatcher> gone;
  {
    RawInputSender& sender = raw_input_sender();
    std::lock_guard lock(sender.lock);
    gone = std::move(sender.watcher);
  }
  // Joined here, outside the sender's lock, so a hook event never waits for it.
}

}  // namespace corvanth::selection
