// Thread names through SetThreadDescription, looked up at run time: it came
// with Windows 10 1607, and older systems and some Wine versions lack it.
#include "os/thread_name.h"

#include <windows.h>

#include <string>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction set_thread_description() {
  static const SetThreadDescriptionFunction function = [] {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");  // always loaded; no reference to release
    FARPROC found = kernel32 ? ::GetProcAddress(kernel32, "SetThreadDescription") : nullptr;
    // Through the generic function type, which the compiler accepts casting to any other.
    return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

}  // namespace

void name_this_thread(std::string_view name) {
  const SetThreadDescriptionFunction set = set_thread_description();
  if (!set) return;
  const std::wstring wide = win32::to_wide(name.substr(0, name.find('\0')));
  set(::GetCurrentThread(), wide.c_str());
}

}  // namespace corvanth::os
