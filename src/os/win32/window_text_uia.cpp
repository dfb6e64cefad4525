// A window's text on Windows through UI Automation: every element of the
// window's subtree that offers the text pattern (documents only, or any),
// password fields skipped, the largest kept (a later one wins a tie), and
// its document range read in one call.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "os/win32/uia_field.h"
#include "os/win32/uia_values.h"
#include "os/win32/uia_window_text.h"
#include "os/win32/wide.h"
#include "os/window_text.h"

namespace corvanth::os {

namespace {

using namespace win32::uia;

ComPtr<IUIAutomationCondition> property_condition(IUIAutomation* automation, int property, VARIANT value) {
  ComPtr<IUIAutomationCondition> condition;
  if (FAILED(automation->CreatePropertyCondition(property, value, condition.put()))) condition.reset();
  return condition;
}

// Elements offering the text pattern; with `documents`, documents alone.
ComPtr<IUIAutomationCondition> text_condition(IUIAutomation* automation, TextSearch search) {
  VARIANT available;
  VariantInit(&available);
  available.vt = VT_BOOL;
  available.boolVal = VARIANT_TRUE;
  auto condition = property_condition(automation, kIsTextPatternAvailablePropertyId, available);
  if (!condition || search == TextSearch::Any) return condition;
  VARIANT document;
  VariantInit(&document);
  document.vt = VT_I4;
  document.lVal = kDocumentControlTypeId;
  auto is_document = property_condition(automation, kControlTypePropertyId, document);
  ComPtr<IUIAutomationCondition> both;
  if (!is_document || FAILED(automation->CreateAndCondition(condition.get(), is_document.get(), both.put())))
    both.reset();
  return both;
}

// Width × height of the element's bounding rectangle, a side below 0 counting
// as 0; none when it cannot be read.
std::optional<std::uint64_t> element_area(IUIAutomationElement* element) {
  Variant value;
  if (FAILED(element->GetCurrentPropertyValue(kBoundingRectanglePropertyId, value.put())) ||
      value.get().vt != (VT_ARRAY | VT_R8) || !value.get().parray)
    return std::nullopt;
  SAFEARRAY* array = value.get().parray;
  LONG low = 0;
  LONG high = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)) || high - low < 3)
    return std::nullopt;
  double sides[2] = {0, 0};  // width, height after left and top
  for (LONG i = 0; i < 2; ++i) {
    LONG index = low + 2 + i;
    if (FAILED(SafeArrayGetElement(array, &index, &sides[i]))) return std::nullopt;
  }
  const auto side = [](double length) {
    return length > 0 ? static_cast<std::uint64_t>(std::min(length, 2147483647.0)) : std::uint64_t{0};
  };
  return side(sides[0]) * side(sides[1]);
}

bool is_edit(IUIAutomationElement* element) {
  Variant type;
  return SUCCEEDED(element->GetCurrentPropertyValue(kControlTypePropertyId, type.put())) && type.get().vt == VT_I4 &&
         type.get().lVal == kEditControlTypeId;
}

// Yes only when the element says it is not a password field, and is no
// edit field whose name or label `secret_field` tells a secret (a password
// shown in the clear). A document's name is its title, not a label: only an
// edit field is judged by it.
bool readable(IUIAutomationElement* element, SecretField secret_field) {
  const SecretField judged = secret_field && is_edit(element) ? secret_field : nullptr;
  return holds_secret(element, judged) == std::optional<bool>(false);
}

std::optional<std::string> document_text(IUIAutomationElement* element, std::size_t max_chars) {
  ComPtr<IUIAutomationTextPattern> pattern;
  if (FAILED(element->GetCurrentPatternAs(kTextPatternId, kIidIUIAutomationTextPattern, pattern.put_void())) ||
      !pattern)
    return std::nullopt;
  ComPtr<IUIAutomationTextRange> range;
  if (FAILED(pattern->get_DocumentRange(range.put())) || !range) return std::nullopt;
  Bstr text;
  if (FAILED(range->GetText(static_cast<int>(std::min<std::size_t>(max_chars, INT_MAX)), text.put())))
    return std::nullopt;
  std::string out = text.utf8();
  if (out.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return out;
}

class UiaTextReader final : public WindowTextReader {
 public:
  UiaTextReader(ComPtr<IUIAutomation> automation, SecretField secret_field)
      : automation_(std::move(automation)), secret_field_(secret_field) {}

  FoundText window_text(WindowHandle window, TextSearch search, std::size_t max_chars) override {
    return {win32::uia_window_text(automation_.get(), reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)),
                                  search, max_chars, secret_field_)};
  }

 private:
  ComPtr<IUIAutomation> automation_;
  SecretField secret_field_;
};

class UiaWindowTexts final : public WindowTexts {
 public:
  std::unique_ptr<WindowTextReader> reader(std::chrono::milliseconds timeout, SecretField secret_field) override {
    auto automation = make_automation(timeout);
    if (!automation) return nullptr;
    return std::make_unique<UiaTextReader>(std::move(automation), secret_field);
  }
};

}  // namespace

namespace win32 {

std::optional<std::string> uia_window_text(IUIAutomation* automation, HWND window, TextSearch search,
                                           std::size_t max_chars, SecretField secret_field) {
  ComPtr<IUIAutomationElement> root;
  if (FAILED(automation->ElementFromHandle(window, root.put())) || !root) return std::nullopt;
  auto condition = text_condition(automation, search);
  if (!condition) return std::nullopt;
  ComPtr<IUIAutomationElementArray> found;
  if (FAILED(root->FindAll(kTreeScopeSubtree, condition.get(), found.put())) || !found) return std::nullopt;
  int count = 0;
  if (FAILED(found->get_Length(&count))) return std::nullopt;

  ComPtr<IUIAutomationElement> best;
  std::uint64_t best_area = 0;
  for (int i = 0; i < count; ++i) {
    ComPtr<IUIAutomationElement> element;
    if (FAILED(found->GetElement(i, element.put())) || !element || !readable(element.get(), secret_field)) continue;
    const std::uint64_t area = element_area(element.get()).value_or(0);
    if (!best || area >= best_area) {
      best = std::move(element);
      best_area = area;
    }
  }
  if (!best) return std::nullopt;
  if (search == TextSearch::Any) {
    // Read again: the window may have changed while the others were looked at.
    const auto window_area = element_area(root.get());
    if (!window_area || !covers_a_quarter(element_area(best.get()).value_or(0), *window_area)) return std::nullopt;
  }
  return document_text(best.get(), max_chars);
}

}  // namespace win32

WindowTexts& system_window_texts() {
  static UiaWindowTexts texts;
  return texts;
}

}  // namespace corvanth::os
