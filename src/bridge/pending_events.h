#pragma once
// Events for a window whose page has not loaded yet (or is loading again
// after its web process failed): kept, and handed over in order once the
// page's bridge is ready, so that nothing sent at start or while a page
// loads slowly is lost. Bounded: for most events only the newest of a name
// matters (a newer "player:show" replaces an older one); the activity feed
// keeps its lines, up to a limit; the HTTP client's answers belong to a page
// that is gone and are dropped. One per window; not thread-safe (the shell
// uses it on its main thread).
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanth {

class PendingEvents {
 public:
  static constexpr std::size_t kMostOfOneName = 32;  // of an event whose every one counts
  static constexpr std::size_t kMostInAll = 128;

  // Keeps the event with its payload (JSON text) for later.
  void keep(std::string_view event, std::string payload);
  // Everything kept, in the order it was sent; nothing is kept after.
  std::vector<std::pair<std::string, std::string>> take();
  std::size_t size() const { return kept_.size(); }

  // Answers to the page's own requests: their listener comes with the bridge,
  // so they go to a page whose bridge has asked something since it began
  // loading, even before its load has finished (a page's scripts may ask
  // before then, and the answer must not wait for, or be lost to, the load).
  static bool answers_the_page(std::string_view event);

 private:
  std::deque<std::pair<std::string, std::string>> kept_;
};

}  // namespace corvanth
