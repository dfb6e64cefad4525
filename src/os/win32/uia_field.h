#pragma once
// What UI Automation says of a field that may hold a secret beyond its
// IsPassword flag: its name and the name of the element that labels it
// (LabeledBy: a dialog's static text before an edit, a form's label), for
// the rule that tells a password shown in the clear. Shared by the read of
// the focused element, the window list's focus probe and Ask's text search.
#include <optional>
#include <string>

#include "os/accessibility.h"
#include "os/win32/uia_com.h"

namespace corvanth::os::win32::uia {

// The element's Name: empty when it has none; nothing when it cannot be read.
std::optional<std::string> element_name(IUIAutomationElement* element);

// The Name of the element its LabeledBy gives; nothing when it names none
// or it cannot be read.
std::optional<std::string> label_name(IUIAutomationElement* element);

// Its name and its label's.
FieldFacts field_facts(IUIAutomationElement* element);

// Whether the element holds a secret: a password field, or one whose facts
// `secret_field` tells as one (none given: a password field only). Nothing
// when IsPassword cannot be read.
std::optional<bool> holds_secret(IUIAutomationElement* element, SecretField secret_field);

}  // namespace corvanth::os::win32::uia
