#pragma once
// Ask's commands: ask_shown (the card is drawn), ask_peek (what one listed
// window would give) and ask_content (what the ticked windows give). The
// reads answer the "player" window alone, resolve every id against the
// current list before any window is read, and run on threads of their own:
// they wait on other programs, which must never hold up other commands.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ask/read.h"
#include "ask/session.h"
#include "parallel/later_thread.h"

namespace corvanth {

class Dispatcher;

inline constexpr std::string_view kReplacedMessage = "This Ask card was replaced by a newer one.";
inline constexpr std::string_view kNotListedMessage = "That window isn't in the list.";
// The most windows one ask_content reads (the card sends at most 20), and
// the most reads under way at once (a peek for each ticked window, and the
// question's).
inline constexpr std::size_t kMaxAskContentIds = 20;
inline constexpr std::size_t kMaxAskReads = 24;

// A copy of the item of that id in the current list, or the message.
std::variant<AskItem, std::string> find_ask_item(Session& session, std::uint64_t generation, std::string_view id);
// Every id resolved, in order (an id given twice comes twice), under one
// look at the list; the first failure's message otherwise.
std::variant<std::vector<AskItem>, std::string> find_ask_items(Session& session, std::uint64_t generation,
                                                               const std::vector<std::string>& ids);

// Counts the reads under way; shared with the threads that run them.
struct AskReadSlots {
  std::atomic<std::size_t> running{0};
};

void install_ask_commands(Dispatcher& dispatcher, Session& session, AskReaders readers, ThreadStarter start,
                          std::shared_ptr<AskReadSlots> slots = std::make_shared<AskReadSlots>());

}  // namespace corvanth
