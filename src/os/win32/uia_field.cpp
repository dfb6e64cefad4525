#include "os/win32/uia_field.h"

#include "os/win32/uia_values.h"

namespace corvanth::os::win32::uia {

std::optional<std::string> element_name(IUIAutomationElement* element) {
  Variant value;
  if (FAILED(element->GetCurrentPropertyValue(kNamePropertyId, value.put())) || value.get().vt != VT_BSTR)
    return std::nullopt;
  const BSTR text = value.get().bstrVal;
  return text ? to_utf8({text, SysStringLen(text)}) : std::string();
}

// LabeledBy's value is the label element as an IUnknown; an element
// without a label gives an empty value, a null one, or the "not supported"
// object, which is no element.
std::optional<std::string> label_name(IUIAutomationElement* element) {
  Variant value;
  if (FAILED(element->GetCurrentPropertyValue(kLabeledByPropertyId, value.put())) || value.get().vt != VT_UNKNOWN ||
      !value.get().punkVal)
    return std::nullopt;
  ComPtr<IUIAutomationElement> label;
  if (FAILED(value.get().punkVal->QueryInterface(kIidIUIAutomationElement, label.put_void())) || !label)
    return std::nullopt;
  return element_name(label.get());
}

FieldFacts field_facts(IUIAutomationElement* element) {
  FieldFacts facts{element_name(element), {}, {}};
  if (auto label = label_name(element)) facts.labels.push_back(std::move(*label));
  return facts;
}

std::optional<bool> holds_secret(IUIAutomationElement* element, SecretField secret_field) {
  Variant value;
  if (FAILED(element->GetCurrentPropertyValue(kIsPasswordPropertyId, value.put())) || value.get().vt != VT_BOOL)
    return std::nullopt;
  if (value.get().boolVal != VARIANT_FALSE) return true;
  return secret_field && secret_field(field_facts(element));
}

}  // namespace corvanth::os::win32::uia
