// The UI Automation backend against elements and text ranges of a document
// held here: the walks over a selected range (the paragraphs it spans, cut
// to it, and the grid cells among its children and their descendants), and
// a field told as a password's by the element that labels it (LabeledBy),
// where the read, the window list's focus probe and Ask's text search stop.
// Wine has no UI Automation client to walk, so these objects play a text
// control that leaves the line breaks out of its range text, and the
// labels and fields of a form.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/win32/uia_com.h"
#include "os/win32/uia_element.h"
#include "os/win32/uia_field.h"
#include "os/win32/uia_window_text.h"
#include "os/win32/wide.h"
#include "private_window/rules.h"
#include "selection/accessible_read.h"

namespace corvanth::os {
namespace {

using namespace win32::uia;

#define NOT_USED(name) \
  HRESULT STDMETHODCALLTYPE name() override { return E_NOTIMPL; }

// Reference counting for one interface; everything is asked for by its own
// interface, so QueryInterface answers nothing.
template <class I>
struct Com : I {
  virtual ~Com() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  ULONG refs = 1;
};

struct Element;

// The document: its text (no line breaks in it), where its paragraphs
// begin, and the elements inside it.
struct Document {
  std::wstring text;
  std::vector<int> paragraph_starts;
  std::vector<Element*> children;  // owned by the document
  int selection_start = 0, selection_end = 0;
  ~Document();
};

struct Range final : Com<IUIAutomationTextRange> {
  Range(const Document& d, int s, int e) : doc(d), start(s), end(e) {}
  const Document& doc;
  int start, end;

  int& at(int endpoint) { return endpoint == kEndpointStart ? start : end; }

  HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** out) override {
    *out = new Range(doc, start, end);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, IUIAutomationTextRange* other, int other_endpoint,
                                             int* order) override {
    const int a = at(endpoint), b = static_cast<Range*>(other)->at(other_endpoint);
    *order = a < b ? -1 : a > b ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) override {
    if (unit != kTextUnitParagraph) return E_INVALIDARG;
    int begins = 0, next = static_cast<int>(doc.text.size());
    for (int p : doc.paragraph_starts) {
      if (p <= start) begins = p;
      if (p > start) {
        next = p;
        break;
      }
    }
    start = begins;
    end = next;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetText(int max, BSTR* out) override {
    int n = end - start;
    if (max >= 0) n = std::min(n, max);
    *out = SysAllocStringLen(doc.text.data() + start, static_cast<UINT>(n));
    return S_OK;
  }
  // The cursor is collapsed: it moves to the next paragraph's start.
  HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) override {
    *moved = 0;
    if (unit != kTextUnitParagraph || count != 1) return E_INVALIDARG;
    for (int p : doc.paragraph_starts) {
      if (p > start) {
        start = end = p;
        *moved = 1;
        break;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int endpoint, IUIAutomationTextRange* other,
                                                int other_endpoint) override {
    at(endpoint) = static_cast<Range*>(other)->at(other_endpoint);
    if (start > end) (endpoint == kEndpointStart ? end : start) = at(endpoint);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetChildren(IUIAutomationElementArray** out) override;
  NOT_USED(Compare)
  NOT_USED(FindAttribute)
  NOT_USED(FindText)
  NOT_USED(GetAttributeValue)
  NOT_USED(GetBoundingRectangles)
  NOT_USED(GetEnclosingElement)
  NOT_USED(MoveEndpointByUnit)
  NOT_USED(Select)
  NOT_USED(AddToSelection)
  NOT_USED(RemoveFromSelection)
  NOT_USED(ScrollIntoView)
};

struct Ranges final : Com<IUIAutomationTextRangeArray> {
  std::vector<Range*> ranges;
  ~Ranges() override {
    for (auto* r : ranges) r->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
    *length = static_cast<int>(ranges.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(int i, IUIAutomationTextRange** out) override {
    ranges[static_cast<std::size_t>(i)]->AddRef();
    *out = ranges[static_cast<std::size_t>(i)];
    return S_OK;
  }
};

struct Elements final : Com<IUIAutomationElementArray> {
  std::vector<Element*> elements;  // not owned
  HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
    *length = static_cast<int>(elements.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(int i, IUIAutomationElement** out) override;
};

struct GridItem final : Com<IUIAutomationGridItemPattern> {
  GridItem(int r, int c) : row(r), column(c) {}
  int row, column;
  NOT_USED(get_CurrentContainingGrid)
  HRESULT STDMETHODCALLTYPE get_CurrentRow(int* out) override { return *out = row, S_OK; }
  HRESULT STDMETHODCALLTYPE get_CurrentColumn(int* out) override { return *out = column, S_OK; }
};

struct Pattern;

// The focused text control, a grid cell (its span of the document, row and
// column), or a row that holds cells as descendants; a document unless
// told otherwise, and a field with its name and the element that labels it.
struct Element final : Com<IUIAutomationElement> {
  Document* doc = nullptr;
  bool is_text = false;
  bool is_cell = false;
  int start = 0, end = 0, row = 0, column = 0;
  std::vector<Element*> descendants;  // not owned
  int control_type = kDocumentControlTypeId;
  bool is_password = false;
  std::wstring name;
  IUnknown* labelled_by = nullptr;  // owned: LabeledBy's value

  ~Element() override {
    if (labelled_by) labelled_by->Release();
  }
  // An element is asked for as one, as LabeledBy's value is.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, kIidIUIAutomationElement) && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUIAutomationElement*>(this);
    return S_OK;
  }
  // The whole subtree, as the window-text search asks, or the descendants.
  HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                    IUIAutomationElementArray** out) override {
    if ((scope != kTreeScopeDescendants && scope != kTreeScopeSubtree) || !condition) return E_INVALIDARG;
    auto* found = new Elements;
    found->elements = descendants;
    *out = found;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) override {
    VariantInit(value);
    if (property == kIsPasswordPropertyId) {
      value->vt = VT_BOOL;
      value->boolVal = is_password ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (property == kControlTypePropertyId) {
      value->vt = VT_I4;
      value->lVal = control_type;
    } else if (property == kClassNamePropertyId) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(L"Doc");
    } else if (property == kNamePropertyId) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    } else if (property == kLabeledByPropertyId) {
      value->vt = VT_UNKNOWN;
      value->punkVal = labelled_by;
      if (labelled_by) labelled_by->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID, void** out) override;
  NOT_USED(SetFocus)
  NOT_USED(GetRuntimeId)
  HRESULT STDMETHODCALLTYPE FindFirst(int, IUIAutomationCondition*, IUIAutomationElement**) override {
    return E_NOTIMPL;
  }
  NOT_USED(FindFirstBuildCache)
  NOT_USED(FindAllBuildCache)
  NOT_USED(BuildUpdatedCache)
  NOT_USED(GetCurrentPropertyValueEx)
  HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) override { return E_NOTIMPL; }
  NOT_USED(GetCachedPropertyValueEx)
};

struct Pattern final : Com<IUIAutomationTextPattern> {
  explicit Pattern(Document& d) : doc(d) {}
  Document& doc;
  NOT_USED(RangeFromPoint)
  HRESULT STDMETHODCALLTYPE RangeFromChild(IUIAutomationElement* child, IUIAutomationTextRange** out) override {
    auto* element = static_cast<Element*>(child);
    *out = new Range(doc, element->start, element->end);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** out) override {
    auto* ranges = new Ranges;
    ranges->ranges.push_back(new Range(doc, doc.selection_start, doc.selection_end));
    *out = ranges;
    return S_OK;
  }
  NOT_USED(GetVisibleRanges)
  HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** out) override {
    *out = new Range(doc, 0, static_cast<int>(doc.text.size()));
    return S_OK;
  }
};

HRESULT STDMETHODCALLTYPE Element::GetCurrentPatternAs(int pattern, REFIID, void** out) {
  *out = nullptr;
  if (pattern == kTextPatternId && is_text) *out = static_cast<IUIAutomationTextPattern*>(new Pattern(*doc));
  if (pattern == kGridItemPatternId && is_cell) *out = static_cast<IUIAutomationGridItemPattern*>(new GridItem(row, column));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Elements::GetElement(int i, IUIAutomationElement** out) {
  elements[static_cast<std::size_t>(i)]->AddRef();
  *out = elements[static_cast<std::size_t>(i)];
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Range::GetChildren(IUIAutomationElementArray** out) {
  auto* children = new Elements;
  children->elements = doc.children;
  *out = children;
  return S_OK;
}

Document::~Document() {
  for (auto* e : children) {
    for (auto* d : e->descendants) d->Release();
    e->Release();
  }
}

struct Condition final : Com<IUIAutomationCondition> {};

// Its conditions are all alike: the elements a search finds are the ones
// held, whatever it asks for.
struct Automation final : Com<IUIAutomation> {
  Element* window = nullptr;  // not owned: what a window handle gives

  HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition** out) override {
    *out = new Condition;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND, IUIAutomationElement** out) override {
    if (!window) return E_NOTIMPL;
    window->AddRef();
    *out = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement**) override { return E_NOTIMPL; }
  NOT_USED(CompareElements) NOT_USED(CompareRuntimeIds) NOT_USED(ElementFromPoint)
  NOT_USED(GetRootElementBuildCache) NOT_USED(ElementFromHandleBuildCache) NOT_USED(ElementFromPointBuildCache)
  HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUIAutomationCacheRequest*, IUIAutomationElement**) override {
    return E_NOTIMPL;
  }
  NOT_USED(CreateTreeWalker) NOT_USED(get_ControlViewWalker)
  NOT_USED(get_ContentViewWalker) NOT_USED(get_RawViewCondition)
  HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker**) override { return E_NOTIMPL; }
  NOT_USED(get_ControlViewCondition) NOT_USED(get_ContentViewCondition)
  HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUIAutomationCacheRequest**) override { return E_NOTIMPL; }
  NOT_USED(CreateFalseCondition) NOT_USED(CreatePropertyConditionEx)
  HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int, VARIANT, IUIAutomationCondition** out) override {
    *out = new Condition;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateAndCondition(IUIAutomationCondition*, IUIAutomationCondition*,
                                               IUIAutomationCondition** out) override {
    *out = new Condition;
    return S_OK;
  }
  NOT_USED(CreateAndConditionFromArray) NOT_USED(CreateAndConditionFromNativeArray)
  NOT_USED(CreateOrCondition) NOT_USED(CreateOrConditionFromArray) NOT_USED(CreateOrConditionFromNativeArray)
  NOT_USED(CreateNotCondition) NOT_USED(AddAutomationEventHandler) NOT_USED(RemoveAutomationEventHandler)
  NOT_USED(AddPropertyChangedEventHandlerNativeArray) NOT_USED(AddPropertyChangedEventHandler)
  NOT_USED(RemovePropertyChangedEventHandler) NOT_USED(AddStructureChangedEventHandler)
  NOT_USED(RemoveStructureChangedEventHandler) NOT_USED(AddFocusChangedEventHandler)
  NOT_USED(RemoveFocusChangedEventHandler) NOT_USED(RemoveAllEventHandlers) NOT_USED(IntNativeArrayToSafeArray)
  NOT_USED(IntSafeArrayToNativeArray) NOT_USED(RectToVariant) NOT_USED(VariantToRect)
  NOT_USED(SafeArrayToRectNativeArray) NOT_USED(CreateProxyFactoryEntry) NOT_USED(get_ProxyFactoryMapping)
  NOT_USED(GetPropertyProgrammaticName) NOT_USED(GetPatternProgrammaticName)
  NOT_USED(PollForPotentialSupportedPatterns) NOT_USED(PollForPotentialSupportedProperties)
  NOT_USED(CheckNotSupported) NOT_USED(get_ReservedNotSupportedValue) NOT_USED(get_ReservedMixedAttributeValue)
  NOT_USED(ElementFromIAccessible) NOT_USED(ElementFromIAccessibleBuildCache)
};

// A tree whose focused element is the document's text control.
class Tree final : public AccessibilityTree {
 public:
  explicit Tree(Document& doc) {
    focused_->doc = &doc;
    focused_->is_text = true;
  }
  ~Tree() override {
    focused_->Release();
    automation_->Release();
  }
  std::unique_ptr<FocusedElement> focused_element(Deadline) override {
    return win32::uia_focused_element(automation_, focused_);
  }
  Element& focused() { return *focused_; }

 private:
  Automation* automation_ = new Automation;
  Element* focused_ = new Element;
};

Element* cell(int start, int end, int row, int column) {
  auto* e = new Element;
  e->is_cell = true;
  e->start = start;
  e->end = end;
  e->row = row;
  e->column = column;
  return e;
}

selection::ReadAnswer read(Document& doc) {
  Tree tree(doc);
  return selection::uia_selected_text(tree, steady_clock());
}

TEST(UiaWalkWin32, ParagraphsTheRangeSpansAreCutToItAndBreakTheLines) {
  Document doc{L"First.Second.Third.", {0, 6, 13}};
  doc.selection_start = 2;
  doc.selection_end = 15;
  EXPECT_EQ(read(doc), selection::ReadAnswer::found("rst.\nSecond.\nTh", YesNo::Unknown));

  // A selection inside one paragraph has nothing to rebuild.
  doc.selection_start = 7;
  doc.selection_end = 11;
  EXPECT_EQ(read(doc).text, "econ");
  // A selection that ends where a paragraph begins does not take that one.
  doc.selection_start = 0;
  doc.selection_end = 13;
  EXPECT_EQ(read(doc).text, "First.\nSecond.");
}

TEST(UiaWalkWin32, GridCellsAmongTheChildrenAndTheirDescendants) {
  Document doc{L"ABCD", {0}};
  doc.selection_start = 0;
  doc.selection_end = 4;
  // The first row's cells are children of the range; the second row's are
  // inside a row element.
  auto* row = new Element;
  row->descendants = {cell(2, 3, 1, 0), cell(3, 4, 1, 1)};
  doc.children = {cell(0, 1, 0, 0), cell(1, 2, 0, 1), row};
  EXPECT_EQ(read(doc).text, "A\tB\nC\tD");
}

TEST(UiaWalkWin32, AGridOfTwoHundredCellsIsNotRebuilt) {
  Document doc{std::wstring(200, L'x'), {0}};
  doc.selection_end = 200;
  auto* row = new Element;
  for (int i = 0; i < 200; ++i) row->descendants.push_back(cell(i, i + 1, 0, i));
  doc.children = {row};
  // No cells, and the paragraph walk finds one paragraph: the text as read.
  EXPECT_EQ(read(doc).text, std::string(200, 'x'));
}

// A form's label: an element whose name is its text, as LabeledBy gives it.
Element* label(const wchar_t* text) {
  auto* e = new Element;
  e->control_type = 50020;  // text
  e->name = text;
  return e;
}

// An edit field of a form, holding the document's text.
Element* edit_field(Document& doc, IUnknown* labelled_by) {
  auto* e = new Element;
  e->doc = &doc;
  e->is_text = true;
  e->control_type = kEditControlTypeId;
  e->labelled_by = labelled_by;
  return e;
}

// What LabeledBy may give for a field without a label: an object that is
// no element (the "not supported" value).
struct NotAnElement final : Com<IUnknown> {};

TEST(UiaFieldWin32, AFieldIsToldByItsNameOrTheElementThatLabelsIt) {
  struct Case {
    const char* name;
    std::wstring field_name;
    IUnknown* labelled_by;
    bool is_password;
    std::optional<std::string> label;
    bool secret;
  };
  const Case cases[] = {
      {"nameless, labelled as a password", L"", label(L"Password"), false, "Password", true},
      {"named as a password", L"Password:", nullptr, false, std::nullopt, true},
      {"labelled otherwise", L"", label(L"Notes"), false, "Notes", false},
      {"a label that is no element", L"", new NotAnElement, false, std::nullopt, false},
      {"neither", L"Name", nullptr, false, std::nullopt, false},
      {"a password field", L"", nullptr, true, std::nullopt, true},
  };
  Document doc{L"hunter2", {0}};
  for (const Case& c : cases) {
    Element* field = edit_field(doc, c.labelled_by);
    field->name = c.field_name;
    field->is_password = c.is_password;
    const FieldFacts facts = win32::uia::field_facts(field);
    EXPECT_EQ(facts.name, win32::to_utf8(c.field_name)) << c.name;
    EXPECT_EQ(facts.labels, c.label ? std::vector<std::string>{*c.label} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(win32::uia::holds_secret(field, field_holds_secret), c.secret) << c.name;
    // Without the rule, only a password field holds a secret.
    EXPECT_EQ(win32::uia::holds_secret(field, nullptr), c.is_password) << c.name;
    field->Release();
  }
}

TEST(UiaFieldWin32, TheReadStopsAtAFieldLabelledAsAPassword) {
  Document doc{L"hunter2", {0}};
  doc.selection_end = 7;
  const std::pair<const wchar_t*, selection::ReadAnswer> cases[] = {
      {L"Password", selection::ReadAnswer::stop()},
      {L"Notes", selection::ReadAnswer::found("hunter2", YesNo::Unknown)},
  };
  for (const auto& [text, answer] : cases) {
    Tree tree(doc);
    tree.focused().control_type = kEditControlTypeId;
    tree.focused().labelled_by = label(text);
    EXPECT_EQ(selection::uia_selected_text(tree, steady_clock()), answer) << win32::to_utf8(text);
  }
}

TEST(UiaFieldWin32, AskTextSearchSkipsAFieldLabelledAsAPassword) {
  Document secret{L"hunter2", {0}};
  Document notes{L"Questions for Friday", {0}};
  auto* automation = new Automation;
  auto* window = new Element;
  automation->window = window;
  Element* notes_field = edit_field(notes, label(L"Notes"));
  Element* password_field = edit_field(secret, label(L"Password"));
  // Of two fields alike the later is read: the password field, were it not told.
  window->descendants = {notes_field, password_field};
  EXPECT_EQ(win32::uia_window_text(automation, nullptr, TextSearch::Documents, 100, field_holds_secret),
            "Questions for Friday");
  window->descendants = {password_field};
  EXPECT_EQ(win32::uia_window_text(automation, nullptr, TextSearch::Documents, 100, field_holds_secret), std::nullopt);
  for (Element* e : {notes_field, password_field, window}) e->Release();
  automation->Release();
}

}  // namespace
}  // namespace corvanth::os
