#pragma once
// The focused element of a UI Automation read over an automation object and
// element the caller already holds (both are referenced, not taken). The
// system tree makes its own; the Windows lane hands in objects of its own
// to test the walks over cells and paragraphs.
#include <memory>

#include "os/accessibility.h"
#include "os/win32/uia_com.h"

namespace corvanth::os::win32 {

std::unique_ptr<FocusedElement> uia_focused_element(uia::IUIAutomation* automation,
                                                    uia::IUIAutomationElement* element);

}  // namespace corvanth::os::win32
