// The accessibility tree on Windows: UI Automation through COM, in the
// multithreaded apartment of the calling thread.
//
// Each call into the other application is bounded by its deadline through
// IUIAutomation2's connection and transaction time-outs, which are set to
// the time left before each call (and never above 400 ms). An automation
// object without IUIAutomation2 (before Windows 8) has no time-outs; a call
// whose deadline has passed is not made at all.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>

#include "os/accessibility.h"
#include "os/win32/uia_com.h"
#include "os/win32/uia_element.h"
#include "os/win32/uia_field.h"
#include "os/win32/uia_values.h"
#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

using namespace win32::uia;

constexpr DWORD kMaxCallMs = 400;
// Cells and paragraphs are read no longer than a range: a longer one cannot
// match the range's text anyway.
constexpr int kMaxPieceChars = 65536;

// The automation object of one read, with the time-outs it last set.
class Automation {
 public:
  bool make() {
    automation_ = new_automation();
    if (!automation_) return false;
    automation_->QueryInterface(kIidIUIAutomation2, timeouts_.put_void());
    return true;
  }

  // An automation object made elsewhere; it offers time-outs when it has
  // IUIAutomation2.
  void adopt(IUIAutomation* automation) {
    automation->AddRef();
    automation_.attach(automation);
    automation_->QueryInterface(kIidIUIAutomation2, timeouts_.put_void());
  }

  IUIAutomation* operator->() const { return automation_.get(); }

  // Bounds the next call by the deadline; false when it has passed.
  bool arm(Deadline deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || reads_ended()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const DWORD ms = static_cast<DWORD>(std::min<long long>(left, kMaxCallMs));
    if (timeouts_ && ms != set_ms_) {
      // Failures to set them are ignored: the call still goes on.
      timeouts_->put_ConnectionTimeout(ms);
      timeouts_->put_TransactionTimeout(ms);
      set_ms_ = ms;
    }
    return true;
  }

 private:
  ComPtr<IUIAutomation> automation_;
  ComPtr<IUIAutomation2> timeouts_;
  DWORD set_ms_ = 0;
};

std::optional<std::string> range_text_of(IUIAutomationTextRange* range, int max_chars) {
  Bstr text;
  if (FAILED(range->GetText(max_chars, text.put()))) return std::nullopt;
  return text.utf8();
}

// Whether the element's value pattern takes text: 1 writable, 0 read-only,
// 2 without a value pattern or when it cannot be read.
YesNo uia_is_writable(IUIAutomationElement* element) {
  ComPtr<IUIAutomationValuePattern> value;
  if (FAILED(element->GetCurrentPatternAs(kValuePatternId, kIidIUIAutomationValuePattern, value.put_void())) ||
      !value) {
    return YesNo::Unknown;
  }
  BOOL read_only = FALSE;
  if (FAILED(value->get_CurrentIsReadOnly(&read_only))) return YesNo::Unknown;
  return read_only ? YesNo::No : YesNo::Yes;
}

// The cell a grid item is, with its text as the text pattern reads it.
std::optional<TableCell> grid_cell(IUIAutomationTextPattern* pattern, IUIAutomationElement* element) {
  ComPtr<IUIAutomationGridItemPattern> item;
  if (FAILED(element->GetCurrentPatternAs(kGridItemPatternId, kIidIUIAutomationGridItemPattern, item.put_void())) ||
      !item) {
    return std::nullopt;
  }
  ComPtr<IUIAutomationTextRange> range;
  if (FAILED(pattern->RangeFromChild(element, range.put())) || !range) return std::nullopt;
  auto text = range_text_of(range.get(), kMaxPieceChars);
  if (!text) return std::nullopt;
  int row = 0;
  int column = 0;
  if (FAILED(item->get_CurrentRow(&row)) || FAILED(item->get_CurrentColumn(&column))) return std::nullopt;
  return TableCell{std::move(*text), row, column};
}

class UiaElement final : public FocusedElement {
 public:
  UiaElement(Automation automation, ComPtr<IUIAutomationElement> element)
      : automation_(std::move(automation)), element_(std::move(element)) {}

  YesNo is_password(Deadline deadline) override {
    if (!automation_.arm(deadline)) return YesNo::Unknown;
    Variant value;
    if (FAILED(element_->GetCurrentPropertyValue(kIsPasswordPropertyId, value.put())) || value.get().vt != VT_BOOL) {
      return YesNo::Unknown;
    }
    return value.get().boolVal ? YesNo::Yes : YesNo::No;
  }

  std::optional<std::size_t> selected_ranges(Deadline deadline) override {
    if (!automation_.arm(deadline)) return std::nullopt;
    if (FAILED(element_->GetCurrentPatternAs(kTextPatternId, kIidIUIAutomationTextPattern, pattern_.put_void())) ||
        !pattern_) {
      return std::nullopt;
    }
    if (!automation_.arm(deadline)) return std::nullopt;
    if (FAILED(pattern_->GetSelection(selection_.put())) || !selection_) return std::nullopt;
    int length = 0;
    if (FAILED(selection_->get_Length(&length)) || length < 0) length = 0;
    return static_cast<std::size_t>(length);
  }

  std::optional<std::string> range_text(std::size_t index, std::size_t max_chars, Deadline deadline) override {
    auto range = selected(index);
    if (!range || !automation_.arm(deadline)) return std::nullopt;
    return range_text_of(range.get(), static_cast<int>(std::min<std::size_t>(max_chars, kMaxPieceChars)));
  }

  std::vector<TableCell> range_cells(std::size_t index, std::size_t limit, Deadline deadline) override {
    auto range = selected(index);
    if (!range || !automation_.arm(deadline)) return {};
    ComPtr<IUIAutomationElementArray> children;
    ComPtr<IUIAutomationCondition> any;
    if (FAILED(range->GetChildren(children.put())) || !children || FAILED(automation_->CreateTrueCondition(any.put())) ||
        !any) {
      return {};
    }
    int count = 0;
    if (FAILED(children->get_Length(&count))) return {};
    std::vector<TableCell> cells;
    for (int i = 0; i < count; ++i) {
      ComPtr<IUIAutomationElement> child;
      if (FAILED(children->GetElement(i, child.put())) || !child) continue;
      if (!automation_.arm(deadline)) return {};
      if (auto cell = grid_cell(pattern_.get(), child.get())) {
        cells.push_back(std::move(*cell));
        if (cells.size() >= limit) return {};
        continue;
      }
      ComPtr<IUIAutomationElementArray> found;
      if (!automation_.arm(deadline)) return {};
      if (FAILED(child->FindAll(kTreeScopeDescendants, any.get(), found.put())) || !found) continue;
      int descendants = 0;
      if (FAILED(found->get_Length(&descendants))) continue;
      for (int k = 0; k < descendants; ++k) {
        ComPtr<IUIAutomationElement> descendant;
        if (FAILED(found->GetElement(k, descendant.put())) || !descendant) continue;
        if (!automation_.arm(deadline)) return {};
        if (auto cell = grid_cell(pattern_.get(), descendant.get())) {
          cells.push_back(std::move(*cell));
          if (cells.size() >= limit) return {};
        }
      }
    }
    return cells;
  }

  std::vector<std::string> range_paragraphs(std::size_t index, std::size_t limit, Deadline deadline) override {
    auto range = selected(index);
    std::vector<std::string> paragraphs;
    if (!range || !automation_.arm(deadline)) return paragraphs;
    ComPtr<IUIAutomationTextRange> cursor;
    if (FAILED(range->Clone(cursor.put())) || !cursor) return paragraphs;
    cursor->MoveEndpointByRange(kEndpointEnd, cursor.get(), kEndpointStart);  // collapsed to its start
    while (paragraphs.size() < limit && automation_.arm(deadline)) {
      ComPtr<IUIAutomationTextRange> line;
      if (FAILED(cursor->Clone(line.put())) || !line || FAILED(line->ExpandToEnclosingUnit(kTextUnitParagraph))) break;
      int order = 0;
      // A paragraph that begins at or after the selection's end is not in it.
      if (FAILED(line->CompareEndpoints(kEndpointStart, range.get(), kEndpointEnd, &order)) || order >= 0) break;
      clip(line.get(), range.get());
      if (auto text = range_text_of(line.get(), kMaxPieceChars)) paragraphs.push_back(std::move(*text));
      int moved = 0;
      if (!automation_.arm(deadline) || FAILED(cursor->Move(kTextUnitParagraph, 1, &moved)) || moved == 0) break;
    }
    return paragraphs;
  }

  std::int32_t control_type(Deadline deadline) override {
    if (!automation_.arm(deadline)) return 0;
    Variant value;
    if (FAILED(element_->GetCurrentPropertyValue(kControlTypePropertyId, value.put())) || value.get().vt != VT_I4) {
      return 0;
    }
    return value.get().lVal;
  }

  std::string class_name(Deadline deadline) override {
    if (!automation_.arm(deadline)) return {};
    Variant value;
    if (FAILED(element_->GetCurrentPropertyValue(kClassNamePropertyId, value.put())) || value.get().vt != VT_BSTR ||
        !value.get().bstrVal) {
      return {};
    }
    return win32::to_utf8({value.get().bstrVal, SysStringLen(value.get().bstrVal)});
  }

  YesNo writable(Deadline deadline) override {
    if (!automation_.arm(deadline)) return YesNo::Unknown;
    return uia_is_writable(element_.get());
  }

  // UI Automation has no terminal type: consoles are told by their window
  // class (desktop_win32.cpp).
  ElementKind kind(Deadline deadline) override {
    const std::int32_t type = control_type(deadline);
    if (type == 0) return ElementKind::Unknown;
    return type == kEditControlTypeId ? ElementKind::TextField : ElementKind::Other;
  }

  std::optional<std::string> name(Deadline deadline) override {
    if (!automation_.arm(deadline)) return std::nullopt;
    return element_name(element_.get());
  }

  // Its name and the name of the element that labels it (LabeledBy): a
  // field whose own name is blank or generic may be told by its label.
  FieldFacts field_facts(Deadline deadline) override {
    FieldFacts facts{name(deadline), {}, {}};
    if (!automation_.arm(deadline)) return facts;
    if (auto label = label_name(element_.get())) facts.labels.push_back(std::move(*label));
    return facts;
  }

 private:
  ComPtr<IUIAutomationTextRange> selected(std::size_t index) {
    ComPtr<IUIAutomationTextRange> range;
    if (!selection_ || index > static_cast<std::size_t>(INT_MAX)) return range;
    if (FAILED(selection_->GetElement(static_cast<int>(index), range.put()))) range.reset();
    return range;
  }

  // Cuts the paragraph to the selection: its end first, then its start. A
  // failure leaves the line as it then stands.
  static void clip(IUIAutomationTextRange* line, IUIAutomationTextRange* range) {
    int order = 0;
    if (FAILED(line->CompareEndpoints(kEndpointEnd, range, kEndpointEnd, &order))) return;
    if (order > 0 && FAILED(line->MoveEndpointByRange(kEndpointEnd, range, kEndpointEnd))) return;
    if (FAILED(line->CompareEndpoints(kEndpointStart, range, kEndpointStart, &order))) return;
    if (order < 0) line->MoveEndpointByRange(kEndpointStart, range, kEndpointStart);
  }

  Automation automation_;
  ComPtr<IUIAutomationElement> element_;
  ComPtr<IUIAutomationTextPattern> pattern_;
  ComPtr<IUIAutomationTextRangeArray> selection_;
};

// One element on the way up from the focused one, its control type and
// class name read from the cache it was fetched with.
class UiaPageElement final : public PageElement {
 public:
  struct Walk {
    Automation automation;
    ComPtr<IUIAutomationCacheRequest> request;
    ComPtr<IUIAutomationTreeWalker> walker;
  };

  UiaPageElement(std::shared_ptr<Walk> walk, ComPtr<IUIAutomationElement> element)
      : walk_(std::move(walk)), element_(std::move(element)) {
    Variant type;
    if (SUCCEEDED(element_->GetCachedPropertyValue(kControlTypePropertyId, type.put())) && type.get().vt == VT_I4)
      control_type_ = type.get().lVal;
    Variant name;
    if (SUCCEEDED(element_->GetCachedPropertyValue(kClassNamePropertyId, name.put())) && name.get().vt == VT_BSTR &&
        name.get().bstrVal) {
      class_name_ = win32::to_utf8({name.get().bstrVal, SysStringLen(name.get().bstrVal)});
    }
  }

  bool is_document() const override { return control_type_ == kDocumentControlTypeId; }
  bool is_root_view() const override { return class_name_ == "BrowserRootView"; }

  std::optional<std::string> address(Deadline deadline) override {
    if (!walk_->automation.arm(deadline)) return std::nullopt;
    ComPtr<IUIAutomationValuePattern> value;
    if (FAILED(element_->GetCurrentPatternAs(kValuePatternId, kIidIUIAutomationValuePattern, value.put_void())) ||
        !value) {
      return std::nullopt;
    }
    Bstr text;
    if (FAILED(value->get_CurrentValue(text.put()))) return std::nullopt;
    return text.utf8();
  }

  std::optional<std::string> name(Deadline deadline) override {
    if (!walk_->automation.arm(deadline)) return std::nullopt;
    return element_name(element_.get());
  }

  std::unique_ptr<PageElement> parent(Deadline deadline) override {
    if (!walk_->automation.arm(deadline)) return nullptr;
    ComPtr<IUIAutomationElement> above;
    if (FAILED(walk_->walker->GetParentElementBuildCache(element_.get(), walk_->request.get(), above.put())) || !above)
      return nullptr;
    return std::make_unique<UiaPageElement>(walk_, std::move(above));
  }

 private:
  std::shared_ptr<Walk> walk_;
  ComPtr<IUIAutomationElement> element_;
  int control_type_ = 0;
  std::string class_name_;
};

class UiaTree final : public AccessibilityTree {
 public:
  void end_reads() override { reads_ended() = true; }

  FocusedPage focused_page_element(Deadline deadline) override {
    auto walk = std::make_shared<UiaPageElement::Walk>();
    if (!walk->automation.make() || !walk->automation.arm(deadline)) return {};
    FocusedPage out;
    out.available = true;
    if (FAILED(walk->automation->CreateCacheRequest(walk->request.put())) || !walk->request ||
        FAILED(walk->request->AddProperty(kControlTypePropertyId)) ||
        FAILED(walk->request->AddProperty(kClassNamePropertyId)) ||
        FAILED(walk->automation->get_RawViewWalker(walk->walker.put())) || !walk->walker) {
      return out;
    }
    ComPtr<IUIAutomationElement> element;
    if (FAILED(walk->automation->GetFocusedElementBuildCache(walk->request.get(), element.put())) || !element)
      return out;
    out.element = std::make_unique<UiaPageElement>(std::move(walk), std::move(element));
    return out;
  }

  std::unique_ptr<FocusedElement> focused_element(Deadline deadline) override {
    Automation automation;
    if (!automation.make() || !automation.arm(deadline)) return nullptr;
    ComPtr<IUIAutomationElement> element;
    if (FAILED(automation->GetFocusedElement(element.put())) || !element) return nullptr;
    return std::make_unique<UiaElement>(std::move(automation), std::move(element));
  }
};

}  // namespace

namespace win32 {

std::unique_ptr<FocusedElement> uia_focused_element(uia::IUIAutomation* automation,
                                                    uia::IUIAutomationElement* element) {
  Automation adopted;
  adopted.adopt(automation);
  element->AddRef();
  ComPtr<IUIAutomationElement> held;
  held.attach(element);
  return std::make_unique<UiaElement>(std::move(adopted), std::move(held));
}

}  // namespace win32

AccessibilityTree& system_accessibility() {
  static UiaTree tree;
  return tree;
}

}  // namespace corvanth::os
