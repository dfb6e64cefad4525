#pragma once
// Watching a WebView2 web view for failures of its processes: a
// ProcessFailed handler registered on the web view behind a controller,
// which turns each event into an os::ProcessFailure for the window's label.
//
// Main thread: the registration and the events (WebView2 raises ProcessFailed
// on the thread that made the web view).
#include <functional>
#include <string>

#include "os/web_process_failure.h"
#include "os/win32/webview2_com.h"

namespace corvanth::os::win32 {

using ProcessFailedCallback = std::function<void(const std::string& label, ProcessFailure failure)>;

// Registers a handler holding `label` on the controller's web view; it lives
// as long as the web view and is never removed. Answers false, and watches
// nothing, when there is no web view or the registration fails.
bool attach_process_failed_handler(webview2::ICoreWebView2Controller* controller, std::string label,
                                   ProcessFailedCallback on_failure);

// What one event tells: kind from the arguments, reason and exit code from
// their second interface when the runtime has it (else -1 and 0).
ProcessFailure process_failed_details(webview2::ICoreWebView2ProcessFailedEventArgs* args);

}  // namespace corvanth::os::win32
