#pragma once
// Naming the calling thread, so that the program's threads are told apart in
// debuggers and crash reports.
#include <string_view>

namespace corvanth::os {

void name_this_thread(std::string_view name);

}  // namespace corvanth::os
