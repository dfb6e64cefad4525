#pragma once
// A window's text through an automation object the caller holds
// (referenced, not taken): the system's reader makes its own; the Windows
// lane hands in objects of its own to test the search.
#include <cstddef>
#include <optional>
#include <string>

#include "os/win32/uia_com.h"
#include "os/window_text.h"

namespace corvanth::os::win32 {

std::optional<std::string> uia_window_text(uia::IUIAutomation* automation, HWND window, TextSearch search,
                                           std::size_t max_chars, SecretField secret_field = nullptr);

}  // namespace corvanth::os::win32
