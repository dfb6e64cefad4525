#pragma once
// The Win32 single-instance guard's pipe name, for tests that talk to the
// pipe as a raw client would.
#include <string>
#include <string_view>

namespace corvanth::os::win32 {

// "\\.\pipe\<place>-<user SID>-<session>": pipes are machine-wide, so the name
// carries the user and the session that the guard's mutex is private to.
std::wstring instance_pipe_name(std::string_view place);

}  // namespace corvanth::os::win32
