#pragma once
// Naming threads so that a debugger, top or a crash report shows which part
// of the program a thread belongs to.
//
// Names only the calling thread; any thread may call it.
#include <string_view>

namespace corvanth::os {

// Names the calling thread. Linux keeps 15 bytes of a name: a longer one is
// cut there, or before a UTF-8 sequence that would not fit whole. On Windows
// the whole name is kept, where the system can name threads at all; on one
// that cannot, nothing happens.
void name_this_thread(std::string_view name);

}  // namespace corvanth::os
