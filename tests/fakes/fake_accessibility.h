#pragma once
// An accessibility tree for tests: the focused element's facts are set by
// the test (one set per read, the last one staying), every call is recorded
// with its deadline, and an element may answer slowly: each call then spends
// that long on the fake clock, and one that would pass its deadline spends
// time up to the deadline and fails, as a real backend's call times out.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "os/accessibility.h"
#include "support/text.h"

namespace corvanth::os::fake {

struct FakeElementFacts {
  YesNo password = YesNo::No;
  // The selected ranges' texts (none: a range that cannot be read); the
  // whole list is none for an element without text.
  std::optional<std::vector<std::optional<std::string>>> ranges = std::vector<std::optional<std::string>>{};
  std::vector<TableCell> cells;
  std::vector<std::string> paragraphs;
  std::int32_t control_type = 50004;  // an edit
  std::string class_name;
  YesNo writable = YesNo::Yes;
  ElementKind kind = ElementKind::TextField;
  std::optional<std::string> name = std::string();  // none: the name cannot be read
  // The names of the labels joined by relation, and the attributes.
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, std::string>> attributes;
  // The backend had to put the offsets right (see FocusedElement::unsure).
  bool unsure = false;
  std::chrono::milliseconds each_call{0};
};

// One element of a page walk, from the focused one upwards.
struct FakePageNode {
  bool document = false;
  bool root_view = false;
  std::optional<std::string> address;  // none: the address cannot be read
  std::optional<std::string> name;     // none: the name cannot be read
};

class FakeAccessibilityTree final : public AccessibilityTree {
 public:
  explicit FakeAccessibilityTree(FakeClock& clock) : clock_(clock) {}

  std::unique_ptr<FocusedElement> focused_element(Deadline deadline) override;
  FocusedPage focused_page_element(Deadline deadline) override;

  // The page walk's elements, focused first; none: no tree to ask at all.
  // An empty list: a tree, but nothing has the focus.
  std::optional<std::vector<FakePageNode>> page_walk;
  std::size_t page_elements_made = 0;
  bool may_answer_later() override { return answers_later; }

  // One entry per read, in order; the last one answers every later read.
  // Empty: nothing has the focus.
  std::deque<std::optional<FakeElementFacts>> reads;
  bool answers_later = true;
  std::vector<std::string> calls;
  std::vector<Deadline> deadlines;
  std::vector<Deadline> asked_at;  // the fake clock when each call came

 private:
  class Element;
  FakeClock& clock_;
  friend class Element;
};

class FakeAccessibilityTree::Element final : public FocusedElement {
 public:
  Element(FakeAccessibilityTree& tree, FakeElementFacts facts) : tree_(tree), facts_(std::move(facts)) {}

  YesNo is_password(Deadline d) override { return spend("is_password", d) ? facts_.password : YesNo::Unknown; }
  std::optional<std::size_t> selected_ranges(Deadline d) override {
    if (!spend("selected_ranges", d) || !facts_.ranges) return std::nullopt;
    return facts_.ranges->size();
  }
  std::optional<std::string> range_text(std::size_t range, std::size_t max_chars, Deadline d) override {
    if (!spend("range_text", d) || !facts_.ranges || range >= facts_.ranges->size()) return std::nullopt;
    const auto& text = (*facts_.ranges)[range];
    if (!text) return std::nullopt;
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text->size(); ++n) next_scalar(*text, pos);
    return text->substr(0, pos);
  }
  std::vector<TableCell> range_cells(std::size_t, std::size_t limit, Deadline d) override {
    if (!spend("range_cells", d) || facts_.cells.size() >= limit) return {};
    return facts_.cells;
  }
  std::vector<std::string> range_paragraphs(std::size_t, std::size_t limit, Deadline d) override {
    if (!spend("range_paragraphs", d)) return {};
    auto out = facts_.paragraphs;
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  std::int32_t control_type(Deadline d) override { return spend("control_type", d) ? facts_.control_type : 0; }
  std::string class_name(Deadline d) override { return spend("class_name", d) ? facts_.class_name : std::string(); }
  YesNo writable(Deadline d) override { return spend("writable", d) ? facts_.writable : YesNo::Unknown; }
  ElementKind kind(Deadline d) override { return spend("kind", d) ? facts_.kind : ElementKind::Unknown; }
  std::optional<std::string> name(Deadline d) override { return spend("name", d) ? facts_.name : std::nullopt; }
  // One question, as the backends ask the three together.
  FieldFacts field_facts(Deadline d) override {
    if (!spend("name", d)) return {};
    return {facts_.name, facts_.labels, facts_.attributes};
  }
  bool unsure() override { return facts_.unsure; }

 private:
  bool spend(const char* call, Deadline deadline) {
    tree_.calls.push_back(call);
    tree_.deadlines.push_back(deadline);
    tree_.asked_at.push_back(tree_.clock_.now());
    const auto now = tree_.clock_.now();
    if (now + facts_.each_call > deadline) {
      if (deadline > now) tree_.clock_.advance(deadline - now);
      return false;
    }
    tree_.clock_.advance(facts_.each_call);
    return true;
  }
  FakeAccessibilityTree& tree_;
  FakeElementFacts facts_;
};

inline std::unique_ptr<FocusedElement> FakeAccessibilityTree::focused_element(Deadline deadline) {
  calls.push_back("focused_element");
  deadlines.push_back(deadline);
  asked_at.push_back(clock_.now());
  if (reads.empty()) return nullptr;
  std::optional<FakeElementFacts> facts = reads.front();
  if (reads.size() > 1) reads.pop_front();
  if (!facts) return nullptr;
  return std::make_unique<Element>(*this, std::move(*facts));
}

class FakePageElement final : public PageElement {
 public:
  FakePageElement(const std::vector<FakePageNode>& walk, std::size_t at, std::size_t& made)
      : walk_(walk), at_(at), made_(made) {
    ++made_;
  }
  bool is_document() const override { return walk_[at_].document; }
  bool is_root_view() const override { return walk_[at_].root_view; }
  std::optional<std::string> address(Deadline) override { return walk_[at_].address; }
  std::optional<std::string> name(Deadline) override { return walk_[at_].name; }
  std::unique_ptr<PageElement> parent(Deadline) override {
    if (at_ + 1 >= walk_.size()) return nullptr;
    return std::make_unique<FakePageElement>(walk_, at_ + 1, made_);
  }

 private:
  const std::vector<FakePageNode>& walk_;
  std::size_t at_;
  std::size_t& made_;
};

inline FocusedPage FakeAccessibilityTree::focused_page_element(Deadline) {
  calls.push_back("focused_page_element");
  if (!page_walk) return {};
  FocusedPage out;
  out.available = true;
  if (!page_walk->empty()) out.element = std::make_unique<FakePageElement>(*page_walk, 0, page_elements_made);
  return out;
}

}  // namespace corvanth::os::fake
