#pragma once
// report_caught: the one call by which any part records an error that it
// caught and that points to a fault in the program. The codes in use are
// "settings_save", "copy_fallback_restore", "replace_restore",
// "update_signature" and "update_install".
#include <source_location>
#include <string_view>

namespace corvanth {

// Builds a caught report at the caller's position (the message scrubbed
// with the private words of this moment) and adds it to the report store.
// Never fails or retries; waits only for the store's short lock. Any thread.
void report_caught(std::string_view code, std::string_view message,
                   std::source_location place = std::source_location::current());

}  // namespace corvanth
