#pragma once
// Window texts for tests: for each window, the answers of its document
// searches in turn (the last one repeats) and of its looser search, or that
// its program is not in the tree; and a record of every search made, in
// order.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/window_text.h"

namespace corvanth::os::fake {

class FakeWindowTexts final : public WindowTexts {
 public:
  struct Window {
    std::vector<std::optional<std::string>> documents;  // one answer per try; the last repeats
    std::optional<std::string> any;
    bool program_absent = false;
  };
  struct Search {
    WindowHandle window = 0;
    TextSearch search = TextSearch::Documents;
    std::size_t max_chars = 0;
    bool operator==(const Search&) const = default;
  };

  std::unique_ptr<WindowTextReader> reader(std::chrono::milliseconds timeout, SecretField secret_field) override {
    std::lock_guard hold(lock);
    timeouts.push_back(timeout);
    secret_fields.push_back(secret_field);
    if (!available) return nullptr;
    return std::make_unique<Reader>(*this);
  }

  std::mutex lock;
  bool available = true;
  std::map<WindowHandle, Window> windows;
  std::vector<Search> searches;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<SecretField> secret_fields;

 private:
  class Reader final : public WindowTextReader {
   public:
    explicit Reader(FakeWindowTexts& texts) : texts_(texts) {}
    FoundText window_text(WindowHandle window, TextSearch search, std::size_t max_chars) override {
      std::lock_guard hold(texts_.lock);
      texts_.searches.push_back({window, search, max_chars});
      auto it = texts_.windows.find(window);
      if (it == texts_.windows.end()) return {};
      if (it->second.program_absent) return {std::nullopt, true};
      if (search == TextSearch::Any) return {it->second.any};
      auto& answers = it->second.documents;
      if (answers.empty()) return {};
      auto answer = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return {answer};
    }

   private:
    FakeWindowTexts& texts_;
  };
};

}  // namespace corvanth::os::fake
