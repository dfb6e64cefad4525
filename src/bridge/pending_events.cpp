#include "bridge/pending_events.h"

#include <algorithm>

namespace corvanth {

namespace {

// Every line of the activity feed counts, not only the newest.
bool every_one_counts(std::string_view event) { return event == "activity"; }
}  // namespace

// Answers to the HTTP requests of a page: kept, they could only reach a page
// that is loading again and has lost its own.
bool PendingEvents::answers_the_page(std::string_view event) { return event == "http:fetch"; }

void PendingEvents::keep(std::string_view event, std::string payload) {
  if (answers_the_page(event)) return;
  const auto same = [event](const auto& kept) { return kept.first == event; };
  if (every_one_counts(event)) {
    if (static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), same)) >= kMostOfOneName)
      kept_.erase(std::find_if(kept_.begin(), kept_.end(), same));
  } else {
    // Only the newest counts: it goes where it is sent now, after the others.
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), same), kept_.end());
  }
  if (kept_.size() >= kMostInAll) kept_.pop_front();
  kept_.emplace_back(std::string(event), std::move(payload));
}

std::vector<std::pair<std::string, std::string>> PendingEvents::take() {
  std::vector<std::pair<std::string, std::string>> out(std::make_move_iterator(kept_.begin()),
                                                       std::make_move_iterator(kept_.end()));
  kept_.clear();
  return out;
}

}  // namespace corvanth
