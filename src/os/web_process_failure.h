#pragma once
// What the web-view engine tells when one of its processes ends or hangs, in
// WebView2's terms: COREWEBVIEW2_PROCESS_FAILED_KIND, _REASON and the ended
// process's exit code. The WebKitGTK shell maps its own reasons onto them
// and names its engine, so the report says which engine failed.
// A plain value; any thread.
#include <cstdint>
#include <string_view>

namespace corvanth::os {

inline constexpr std::string_view kWebView2 = "WebView2";
inline constexpr std::string_view kWebKit = "WebKit";

struct ProcessFailure {
  std::int32_t kind = -1;    // -1: not readable
  std::int32_t reason = -1;  // -1: not readable (a runtime without the second event-args interface)
  std::int32_t exit_code = 0;
  std::string_view engine = kWebView2;  // a constant above

  bool operator==(const ProcessFailure&) const = default;
};

// The values the program names (the rest are looked up by number).
inline constexpr std::int32_t kRenderProcessExited = 1;
inline constexpr std::int32_t kRenderProcessUnresponsive = 2;
inline constexpr std::int32_t kReasonUnresponsive = 1;
inline constexpr std::int32_t kReasonTerminated = 2;
inline constexpr std::int32_t kReasonCrashed = 3;
inline constexpr std::int32_t kReasonOutOfMemory = 5;

}  // namespace corvanth::os
