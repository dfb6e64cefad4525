#include "ask/commands.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>

#include "dispatch/dispatcher.h"
#include "support/stage_trace.h"

namespace corvanth {

std::variant<AskItem, std::string> find_ask_item(Session& session, std::uint64_t generation, std::string_view id) {
  auto found = find_ask_items(session, generation, {std::string(id)});
  if (auto* message = std::get_if<std::string>(&found)) return std::move(*message);
  return std::move(std::get<std::vector<AskItem>>(found).front());
}

std::variant<std::vector<AskItem>, std::string> find_ask_items(Session& session, std::uint64_t generation,
                                                               const std::vector<std::string>& ids) {
  std::lock_guard hold(session.lock);
  if (generation != session.generation) return std::string(kReplacedMessage);
  std::vector<AskItem> items;
  items.reserve(ids.size());
  for (const std::string& id : ids) {
    auto it = std::find_if(session.items.begin(), session.items.end(), [&](const AskItem& item) { return item.id == id; });
    if (it == session.items.end()) return std::string(kNotListedMessage);
    items.push_back(*it);
  }
  return items;
}

namespace {

using Settle = std::function<void(Answer)>;

// One place among the reads under way, given back when the last holder goes.
class ReadSlot {
 public:
  static std::shared_ptr<ReadSlot> take(const std::shared_ptr<AskReadSlots>& slots) {
    if (slots->running.fetch_add(1) >= kMaxAskReads) {
      slots->running.fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<ReadSlot>(new ReadSlot(slots));
  }
  ~ReadSlot() { slots_->running.fetch_sub(1); }
  ReadSlot(const ReadSlot&) = delete;
  ReadSlot& operator=(const ReadSlot&) = delete;

 private:
  explicit ReadSlot(std::shared_ptr<AskReadSlots> slots) : slots_(std::move(slots)) {}
  std::shared_ptr<AskReadSlots> slots_;
};

// Another window's contents go to the player's card alone.
std::optional<std::string> refuse_other_window(const Call& call, std::string_view command) {
  if (call.window == "player") return std::nullopt;
  return invalid_args("window", command, "only the player window may read other windows");
}

// Runs `read` (which answers the reply's JSON text) on a thread of its own.
void read_later(const ThreadStarter& start, const std::shared_ptr<AskReadSlots>& slots, const Settle& settle,
                std::function<std::string()> read) {
  auto slot = ReadSlot::take(slots);
  if (!slot) return settle(Answer::refuse("Corvanth is still reading other windows. Try again in a moment."));
  try {
    start([slot, settle, read = std::move(read)] {
      try {
        settle(Answer::ok_text(read()));
      } catch (const std::exception& error) {
        settle(Answer::refuse(error.what()));
      }
    });
  } catch (const std::exception& error) {
    settle(Answer::refuse(error.what()));
  }
}

}  // namespace

void install_ask_commands(Dispatcher& dispatcher, Session& session, AskReaders readers, ThreadStarter start,
                          std::shared_ptr<AskReadSlots> slots) {
  // The page says its card is drawn; nothing here depends on it.
  dispatcher.set_body("ask_shown", [](const Call&) { return Answer::ok(); });

  dispatcher.set_later_body("ask_peek", [&session, readers, start, slots](const Call& call, Settle settle) {
    if (auto refusal = refuse_other_window(call, "ask_peek")) return settle(Answer::refuse(*refusal));
    auto found = find_ask_item(session, call.arg("generation").get<std::uint64_t>(), call.arg("id").get<std::string>());
    if (auto* message = std::get_if<std::string>(&found)) return settle(Answer::refuse(*message));
    read_later(start, slots, settle, [readers, item = std::get<AskItem>(found)] {
      return ask_peek_json(peek_window(readers, item.window));
    });
  });

  dispatcher.set_later_body("ask_content", [&session, readers, start, slots](const Call& call, Settle settle) {
    if (auto refusal = refuse_other_window(call, "ask_content")) return settle(Answer::refuse(*refusal));
    const auto ids = call.arg("ids").get<std::vector<std::string>>();
    if (ids.size() > kMaxAskContentIds)
      return settle(Answer::refuse(invalid_args("ids", "ask_content", "at most 20 windows at a time")));
    auto found = find_ask_items(session, call.arg("generation").get<std::uint64_t>(), ids);
    if (auto* message = std::get_if<std::string>(&found)) return settle(Answer::refuse(*message));
    auto items = std::get<std::vector<AskItem>>(std::move(found));
    if (items.empty()) return settle(Answer::ok_text("[]"));
    trace_stage("ask-content-asked");
    read_later(start, slots, settle, [readers, items = std::move(items)] {
      trace_stage("ask-content-thread");
      auto json = read_ask_contents_json(readers, items);
      trace_stage("ask-content-json");
      return json;
    });
  });
}

}  // namespace corvanth
